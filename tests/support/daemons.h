// Real servers a test starts on 127.0.0.1 and ends with itself: forward proxies that ask for
// credentials (squid, tinyproxy), a TLS origin whose certificate a test authority signed, and
// the web servers and caches publishers run (nginx, Apache httpd, lighttpd, Caddy, Python's
// http.server, Varnish, squid as a cache) and an S3-style object store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orbinet::testing {

// A program run in its own process group on a free port, with a folder of its own for its
// configuration, files and logs; ended with all its helpers, its folder removed.
class Daemon {
 public:
  // `prefix` names its folder under the temporary directory.
  explicit Daemon(const char* prefix);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // What it printed, to tell why it did not start.
  [[nodiscard]] std::string output() const;

 protected:
  // Starts `argv` in `dir`, with the variables of `env` ("NAME=value") over the test's own, and
  // waits until the port on 127.0.0.1 accepts (at most 10 s); running() tells whether it did.
  void start(const std::filesystem::path& dir, const std::vector<std::string>& argv,
             const std::vector<std::string>& env = {});
  // "<scheme>://127.0.0.1:<port><path>"
  [[nodiscard]] std::string address(const std::string& path, const char* scheme = "http") const;
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
  pid_t pid_ = -1;
  std::filesystem::path output_;
};

enum class ProxyKind { kSquidBasic, kSquidDigest, kTinyproxyBasic };

class RealProxy : public Daemon {
 public:
  // Asks for `user` and `password` in the scheme of `kind`.
  RealProxy(ProxyKind kind, const std::string& user, const std::string& password);
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const { return address(""); }
};

// `openssl s_server -WWW`: serves the files of its folder over TLS 1.2/1.3 as HTTP/1.0.
class TlsOrigin : public Daemon {
 public:
  TlsOrigin();
  // Puts a file to serve at "/<name>".
  void serve(const std::string& name, const std::string& content) const;
  [[nodiscard]] std::string url(const std::string& path) const { return address(path, "https"); }
  // The test authority's certificate, which a client must trust.
  [[nodiscard]] std::string ca_file() const { return (dir() / "ca.pem").string(); }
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
  // Where the files it serves lie.
  [[nodiscard]] std::filesystem::path root() const { return dir() / "www"; }
  [[nodiscard]] std::string url(const std::string& path) const {
    return address(path, tls_ ? "https" : "http");
  }
  // With TLS: the test authority's certificate, which a client must trust.
  [[nodiscard]] std::string ca_file() const { return (dir() / "root.pem").string(); }
  // The request lines it served ("GET /x?t=1 HTTP/1.1 200"), oldest first.
  [[nodiscard]] std::vector<std::string> served() const;

 private:
  bool tls_ = false;
};

// Other servers publishers run, with their defaults: Apache httpd, lighttpd, Caddy (plain HTTP,
// no admin endpoint), Python's http.server (no byte ranges), each serving its folder over
// HTTP/1.1 on loopback.
enum class ServerKind { kApache, kLighttpd, kCaddy, kPythonHttpServer };

class WebServer : public Daemon {
 public:
  explicit WebServer(ServerKind kind);
  [[nodiscard]] std::filesystem::path root() const { return dir() / "www"; }
  [[nodiscard]] std::string url(const std::string& path) const { return address(path); }
};

// Varnish as the cache in front of a publisher's server at `backend_port` on loopback: on a
// miss it fetches the whole object from its origin and serves ranges from what it has.
class VarnishCache : public Daemon {
 public:
  explicit VarnishCache(std::uint16_t backend_port);
  [[nodiscard]] std::string url(const std::string& path) const { return address(path); }
};

// s3rver from npm (tests/support/s3, installed by `./run setup`): the S3 REST API over one
// bucket, on loopback, its objects in its own folder. It checks presigned addresses in S3's query
// form (AWSAccessKeyId, Expires, Signature) against its default keys; of Signature V4 ones
// (X-Amz-Signature) it checks only the expiry.
class ObjectStore : public Daemon {
 public:
  explicit ObjectStore(std::string bucket);
  // Uploads an object as a publisher's tool does: a PUT signed with AWS Signature V4.
  [[nodiscard]] bool put(const std::string& key, const std::string& content) const;
  // "http://127.0.0.1:<port>/<bucket>/<key>", the key escaped as a path; the bucket's own
  // address when `key` is empty.
  [[nodiscard]] std::string url(const std::string& key) const;
  // The object's address presigned for a GET until `expires` (seconds since 1970).
  [[nodiscard]] std::string presigned(const std::string& key, std::int64_t expires) const;

 private:
  std::string bucket_;
};

// Squid as the shared cache in front of everything (a company's proxy): it keeps what it may.
class SquidCache : public Daemon {
 public:
  SquidCache();
  [[nodiscard]] std::string url() const { return address(""); }
};

}  // namespace orbinet::testing
