// Real servers a test starts on 127.0.0.1 and ends with itself: forward proxies that ask for
// credentials (squid, tinyproxy) and a TLS origin whose certificate a test authority signed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orbinet::testing {

// A program run in its own process group, ended with all its helpers.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // What it printed, to tell why it did not start.
  [[nodiscard]] std::string output() const;

 protected:
  // Starts `argv` in `dir` and waits until `port` on 127.0.0.1 accepts; false if it never does.
  bool start(const std::filesystem::path& dir, const std::vector<std::string>& argv,
             std::uint16_t port);
  static std::uint16_t free_port();
  // Ends it with every process of its group; derived classes call it before removing its files.
  void stop();

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_;
};

enum class ProxyKind { kSquidBasic, kSquidDigest, kTinyproxyBasic };

class RealProxy : public Daemon {
 public:
  // Asks for `user` and `password` in the scheme of `kind`.
  RealProxy(ProxyKind kind, const std::string& user, const std::string& password);
  ~RealProxy();
  RealProxy(const RealProxy&) = delete;
  RealProxy& operator=(const RealProxy&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

// `openssl s_server -WWW`: serves the files of its folder over TLS 1.2/1.3 as HTTP/1.0.
class TlsOrigin : public Daemon {
 public:
  TlsOrigin();
  ~TlsOrigin();
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  // Puts a file to serve at "/<name>".
  void serve(const std::string& name, const std::string& content) const;
  [[nodiscard]] std::string url(const std::string& path) const;
  // The test authority's certificate, which a client must trust.
  [[nodiscard]] std::string ca_file() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

// nginx from Debian serving the files of its folder over HTTP/1.1, as a publisher runs it, with
// `server` (lines of its server block) and `http` (of its http block) for what the test needs.
class Nginx : public Daemon {
 public:
  // kChain: TLS and HTTP/2 under a test authority, through an intermediate it sends with its
  // certificate; kLeafOnly: the same, but its certificate alone, as a misconfigured server does.
  enum class Tls { kNone, kChain, kLeafOnly };
  explicit Nginx(const std::string& server = "", const std::string& http = "",
                 Tls tls = Tls::kNone);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  // Where the files it serves lie.
  [[nodiscard]] std::filesystem::path root() const { return dir_ / "www"; }
  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // With TLS: the test authority's certificate, which a client must trust.
  [[nodiscard]] std::string ca_file() const { return (dir_ / "root.pem").string(); }
  // The request lines it served ("GET /x?t=1 HTTP/1.1 200"), oldest first.
  [[nodiscard]] std::vector<std::string> served() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  bool running_ = false;
};

// Other servers publishers run, with their defaults: Apache httpd, lighttpd, Python's
// http.server (no byte ranges), each serving its folder over HTTP/1.1 on loopback.
enum class ServerKind { kApache, kLighttpd, kPythonHttpServer };

class WebServer : public Daemon {
 public:
  explicit WebServer(ServerKind kind);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] std::filesystem::path root() const { return dir_ / "www"; }
  [[nodiscard]] std::string url(const std::string& path) const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

// Varnish as the cache in front of a publisher's server at `backend_port` on loopback: on a
// miss it fetches the whole object from its origin and serves ranges from what it has.
class VarnishCache : public Daemon {
 public:
  explicit VarnishCache(std::uint16_t backend_port);
  ~VarnishCache();
  VarnishCache(const VarnishCache&) = delete;
  VarnishCache& operator=(const VarnishCache&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] std::string url(const std::string& path) const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

// Squid as the shared cache in front of everything (a company's proxy): it keeps what it may.
class SquidCache : public Daemon {
 public:
  SquidCache();
  ~SquidCache();
  SquidCache(const SquidCache&) = delete;
  SquidCache& operator=(const SquidCache&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] std::string url() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

}  // namespace orbinet::testing
