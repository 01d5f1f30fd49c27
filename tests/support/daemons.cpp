/*
 * Starts real proxies, web servers, caches and an object store as child processes for tests, each
 * in a temporary folder and on a loopback port of its own. A derived constructor writes what its
 * program needs into the folder and then calls Daemon::start(), which forks, runs the program and
 * polls the port until it accepts. Where certificates have to be made first and that fails, the
 * constructor returns without starting anything. The base destructor kills the process group and
 * then removes the folder, so the files live exactly as long as the object.
 */
#include "support/daemons.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

// POSIX leaves this declaration to the program; start() reads it to build the child's environment.
extern char** environ;

namespace orbinet::testing {
namespace fs = std::filesystem;
namespace {

// mkdtemp writes the name it chose over the six X's, so the pattern has to be a string that can be
// changed. The result is an empty path if no folder could be made.
fs::path make_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  // A daemon started as root reads its files as its own unprivileged user.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

// The temporary stream closes at the end of its statement, so the text is on file before a daemon
// is started to read it. The chmod makes the mode independent of the umask.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0644);
}

// Tries a single connection and closes it at once. On loopback a port without a listener refuses
// straight away, which keeps the polling in start() quick.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Returns the raw wait status from std::system, of which callers may rely only on zero meaning
// success.
int run(const std::string& command) {
  return std::system(command.c_str());  // NOLINT(cert-env33-c): test set-up, fixed commands
}

// Binds with port 0, which the zeroed address holds, so the system picks an unused port;
// getsockname then tells which one.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A path segment as S3 escapes it (RFC 3986: all but the unreserved characters).
std::string escape_key(const std::string& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: isalnum is undefined for negative values other than EOF, and a
  // negative value shifted would index outside kHex.
  for (const unsigned char c : key) {
    // The slash is kept too, so a key with folders in it remains a path of several segments.
    if ((std::isalnum(c) != 0) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // A space is 0x20, so its high half gives "2" and its low half "0": "a b" becomes "a%20b".
      out += kHex[c >> 4U];
      out += kHex[c & 15U];
    }
  }
  return out;
}

}  // namespace

// The port is settled here, before the derived constructor's body runs, because the configuration
// written there has to name it.
Daemon::Daemon(const char* prefix) : dir_(make_dir(prefix)), port_(free_port()) {}

Daemon::~Daemon() {
  // The negative number signals the whole group that start() made, so helper processes go too. The
  // guard is needed: 0 would signal the test's own group, and -1, left by a failed start, would
  // turn into process 1. Waiting for the child leaves no zombie and comes before its folder is
  // removed.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The path is appended as it is, so it must be empty or begin with a slash.
std::string Daemon::address(const std::string& path, const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Reads the file anew at each call, so it gives what the daemon has printed so far, and an empty
// string if start() was never reached.
std::string Daemon::output() const {
  std::ifstream in(output_);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns when the port accepts, when the child has ended, or after 400 tries 25 ms apart, about
// ten seconds. Only the first sets running_. A child that is alive but silent keeps its pid_, so
// the destructor still ends it.
void Daemon::start(const fs::path& dir, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
  output_ = dir / "daemon.out";
  std::vector<char*> args;
  // The pointers lead into the caller's strings, which must stay unchanged until the fork. The
  // cast is there because exec takes pointers to non-const characters, though it does not write
  // through them.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Made before the fork: the child of a threaded test does as little as it can before exec.
  std::vector<char*> envp;
  // Inherited entries are kept unless `env` sets the same name. The "=" is part of the comparison:
  // "HOME=/x" gives the prefix "HOME=", which leaves an entry such as "HOMEPAGE=y" alone.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& v : env)
      replaced = replaced || entry.starts_with(v.substr(0, v.find('=') + 1));
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& v : env)
    envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  // Put together before the fork, so that after a failed exec the child has only to write out
  // bytes.
  const std::string cannot = "cannot start " + argv.at(0) + "\n";
  pid_ = ::fork();
  // Child and parent both set the process group, so it exists whichever of them runs first. The
  // child leaves through _exit, which skips the exit handlers and stdio buffers it copied from the
  // test. Status 126 means that its set-up failed, 127 that the program could not be run.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const std::string log = output_.string();
    if (std::freopen(log.c_str(), "w", stdout) == nullptr) ::_exit(126);
    if (std::freopen(log.c_str(), "a", stderr) == nullptr) ::_exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    (void)!::write(STDERR_FILENO, cannot.data(), cannot.size());
    ::_exit(127);
  }
  if (pid_ < 0) return;
  ::setpgid(pid_, pid_);
  for (int i = 0; i < 400; ++i) {
    if (accepts(port_)) {
      running_ = true;
      return;
    }
    // The child has ended and this call has reaped it, so its number may be given to another
    // process; forgetting it keeps the destructor from signalling a stranger.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Tinyproxy takes the login in its own configuration, while squid asks a helper program that reads
// a users file. The user and password are pasted into configuration text and a shell command, so
// they must be plain words without quotes or spaces.
RealProxy::RealProxy(ProxyKind kind, const std::string& user, const std::string& password)
    : Daemon("orbinet-proxy-") {
  const auto d = dir().string();
  const std::string at = std::to_string(port());
  if (kind == ProxyKind::kTinyproxyBasic) {
    write(dir() / "tinyproxy.conf", "Port " + at + "\nListen 127.0.0.1\nTimeout 30\n" +
                                        "Allow 127.0.0.1\nBasicAuth " + user + " " + password +
                                        "\nLogFile \"" + d + "/proxy.log\"\nMaxClients 20\n");
    // Made beforehand and writable by everyone, because a daemon that switches to another user
    // could not create a file in this folder. The squid logs below need the same.
    write(dir() / "proxy.log", "");
    ::chmod((dir() / "proxy.log").c_str(), 0666);
    // "-d" keeps the program in the foreground, as the corresponding switches of the other daemons
    // do. One that put itself in the background would end the process start() watches and look
    // like a failed start.
    start(dir(), {"tinyproxy", "-d", "-c", d + "/tinyproxy.conf"});
    return;
  }
  const bool digest = kind == ProxyKind::kSquidDigest;
  // digest_file_auth reads "user:password"; basic_ncsa_auth an htpasswd file.
  if (digest) {
    write(dir() / "users", user + ":" + password + "\n");
  } else {
    // htpasswd without its create switch only updates a file that exists, hence the empty one
    // first.
    write(dir() / "users", "");
    run("htpasswd -b '" + d + "/users' '" + user + "' '" + password + "' 2>/dev/null");
    ::chmod((dir() / "users").c_str(), 0644);
  }
  for (const char* log : {"cache.log", "access.log"}) {
    write(dir() / log, "");
    ::chmod((dir() / log).c_str(), 0666);
  }
  const std::string helper = digest ? "digest program /usr/lib/squid/digest_file_auth"
                                    : "basic program /usr/lib/squid/basic_ncsa_auth";
  // Squid takes the first http_access rule that matches, so "allow users" has to stand before
  // "deny all". "cache deny all" makes it pass requests on instead of answering from a store.
  std::string config =
      "http_port 127.0.0.1:" + at + "\npid_filename none\n" + "cache_log " + d +
      "/cache.log\naccess_log " + d + "/access.log\n" +
      "cache deny all\ncache_mem 8 MB\ncoredump_dir " + d + "\n" + "auth_param " + helper + " " +
      d + "/users\n" + "auth_param " + (digest ? "digest" : "basic") + " realm orbinet-test\n" +
      "acl users proxy_auth REQUIRED\nhttp_access allow users\n" +
      "http_access deny all\nshutdown_lifetime 0 seconds\n" + "visible_hostname orbinet-test\n";
  // Run as root, squid takes an unprivileged user of its own.
  if (::geteuid() == 0) config += "cache_effective_user proxy\n";
  write(dir() / "squid.conf", config);
  start(dir(), {"squid", "-N", "-f", d + "/squid.conf"});
}

TlsOrigin::TlsOrigin() : Daemon("orbinet-tls-") {
  const auto d = dir().string();
  // An authority, and a certificate for 127.0.0.1 that it signs.
  const std::string make =
      "cd '" + d +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Orbinet "
      "Test CA' -keyout ca.key -out ca.pem && openssl req -newkey rsa:2048 -nodes -subj "
      "'/CN=127.0.0.1' -keyout server.key -out server.csr && printf "
      "'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && openssl x509 "
      "-req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
      "-out server.pem";
  // The parentheses let the redirection cover the whole chain of commands, which stops at the
  // first that fails. Without a certificate nothing is started.
  if (run("(" + make + ") >/dev/null 2>&1") != 0) return;
  fs::create_directories(dir() / "www");
  // With -WWW openssl serves files relative to its working directory, so it is started in "www"
  // and given full paths to the certificate and key.
  start(dir() / "www",
        {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port()), "-cert",
         d + "/server.pem", "-key", d + "/server.key", "-WWW"});
}

// The file is opened when it is requested, so content can be added or replaced while the server
// runs. A name containing a folder needs that folder to exist already.
void TlsOrigin::serve(const std::string& name, const std::string& content) const {
  write(dir() / "www" / name, content);
}

// `server` goes inside the server block and `http` before it in the http block, so each must be
// complete nginx directives. With Tls::kChain the server sends its certificate and the
// intermediate; the other TLS choice sends the leaf alone, from which a client that knows only the
// root cannot build the chain.
Nginx::Nginx(const std::string& server, const std::string& http, Tls tls)
    : Daemon("orbinet-nginx-"), tls_(tls != Tls::kNone) {
  const auto d = dir().string();
  fs::create_directories(dir() / "www");
  fs::create_directories(dir() / "tmp");
  ::chmod((dir() / "www").c_str(), 0755);
  std::string listen = "listen 127.0.0.1:" + std::to_string(port());
  if (tls_) {
    // A root, an intermediate it signs, and a certificate for 127.0.0.1 the intermediate signs.
    const std::string make =
        "cd '" + d +
        "' && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign,cRLSign\\n' > "
        "ca.cnf && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > "
        "leaf.cnf && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Orbinet Test "
        "Root' -addext 'basicConstraints=critical,CA:TRUE' -addext "
        "'keyUsage=keyCertSign,cRLSign' -keyout root.key -out root.pem && openssl req -newkey "
        "rsa:2048 -nodes -subj '/CN=Orbinet Test Intermediate' -keyout mid.key -out mid.csr && "
        "openssl x509 -req -in mid.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 "
        "-extfile ca.cnf -out mid.pem && openssl req -newkey rsa:2048 -nodes -subj "
        "'/CN=127.0.0.1' -keyout leaf.key -out leaf.csr && openssl x509 -req -in leaf.csr -CA "
        "mid.pem -CAkey mid.key -CAcreateserial -days 2 -extfile leaf.cnf -out leaf.pem && cat "
        "leaf.pem mid.pem > chain.pem";
    if (run("(" + make + ") >/dev/null 2>&1") != 0) return;
    // The text ends without a semicolon on purpose: the configuration adds one after `listen`,
    // which closes either the plain listen line or this last key line.
    listen += " ssl http2;\n    ssl_certificate " + d +
              (tls == Tls::kChain ? "/chain.pem" : "/leaf.pem") + ";\n    ssl_certificate_key " +
              d + "/leaf.key";
  }
  // One process of the test's own user, everything in its folder; nothing of the machine's
  // nginx (its configuration, logs or port) is used.
  write(dir() / "nginx.conf",
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n" +
            "error_log " + d + "/error.log info;\nevents { worker_connections 128; }\nhttp {\n" +
            "  access_log " + d + "/access.log;\n  client_body_temp_path " + d + "/tmp;\n" +
            "  proxy_temp_path " + d + "/tmp;\n  fastcgi_temp_path " + d + "/tmp;\n" +
            "  uwsgi_temp_path " + d + "/tmp;\n  scgi_temp_path " + d + "/tmp;\n" +
            "  types { text/yaml yml; application/x-7z-compressed 7z; application/zip zip; }\n" +
            "  default_type application/octet-stream;\n" + http + "\n  server {\n    " + listen +
            ";\n    root " + d + "/www;\n" + server + "\n  }\n}\n");
  // "-e" names the log used before the configuration is read, which would otherwise be the one
  // built into nginx.
  start(dir(), {"nginx", "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"});
}

// Gives the requests in the order they were logged, each as its request line and status: the
// sample line below yields "GET /x HTTP/1.1 200".
std::vector<std::string> Nginx::served() const {
  std::ifstream in(dir() / "access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // 127.0.0.1 - - [date] "GET /x HTTP/1.1" 200 123 "-" "agent"
    const auto open = line.find('"');
    // nginx writes a quote inside a request as \x22, so the next quote really ends it. Had no
    // first quote been found, open + 1 would wrap to 0, and the check below still skips the line.
    const auto close = line.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    // Two characters on from the closing quote, past the space, stand the three digits of the
    // status.
    const auto status = line.substr(close + 2, 3);
    lines.push_back(line.substr(open + 1, close - open - 1) + " " + status);
  }
  return lines;
}

// Unlike RealProxy, this squid asks for no login and does cache. No cache directory is set, so
// objects stay in memory, up to 16 MB each and 64 MB in all.
SquidCache::SquidCache() : Daemon("orbinet-squid-") {
  const auto d = dir().string();
  for (const char* log : {"cache.log", "access.log"}) {
    write(dir() / log, "");
    ::chmod((dir() / log).c_str(), 0666);
  }
  write(dir() / "squid.conf",
        "http_port 127.0.0.1:" + std::to_string(port()) + "\npid_filename none\ncache_log " + d +
            "/cache.log\naccess_log " + d + "/access.log\ncoredump_dir " + d +
            "\ncache_mem 64 MB\nmaximum_object_size_in_memory 16 MB\n" +
            "acl localnet src 127.0.0.0/8\nhttp_access allow localnet\nhttp_access deny all\n" +
            "shutdown_lifetime 0 seconds\nvisible_hostname orbinet-test\n");
  start(dir(), {"squid", "-N", "-f", d + "/squid.conf"});
}

// Each kind serves the same "www" folder on the same port, so a test can run unchanged against
// different servers. The switch only prepares the files, arguments and environment; the one
// start() after it runs them.
WebServer::WebServer(ServerKind kind) : Daemon("orbinet-web-") {
  const auto d = dir().string();
  const auto at = std::to_string(port());
  fs::create_directories(dir() / "www");
  ::chmod((dir() / "www").c_str(), 0755);
  std::vector<std::string> argv;
  std::vector<std::string> env;
  switch (kind) {
    case ServerKind::kApache: {
      const std::string modules = "/usr/lib/apache2/modules/";
      // Only the modules this configuration uses are loaded: one to handle connections, one for
      // "Require" and one for "TypesConfig". The User and Group lines take effect when the test
      // runs as root.
      write(dir() / "httpd.conf",
            "ServerRoot " + d + "\nDefaultRuntimeDir " + d + "\nPidFile " + d +
                "/httpd.pid\nMutex file:" + d + " default\nListen 127.0.0.1:" + at +
                "\nServerName 127.0.0.1\nLoadModule mpm_event_module " + modules +
                "mod_mpm_event.so\nLoadModule authz_core_module " + modules +
                "mod_authz_core.so\nLoadModule mime_module " + modules +
                "mod_mime.so\nUser nobody\nGroup nogroup\nErrorLog " + d +
                "/error.log\nTypesConfig /etc/mime.types\nDocumentRoot " + d + "/www\n<Directory " +
                d + "/www>\n  Require all granted\n</Directory>\n");
      argv = {"apache2", "-X", "-f", d + "/httpd.conf"};
      break;
    }
    case ServerKind::kLighttpd:
      // The empty suffix in the type table matches whatever the entry for ".yml" does not, and so
      // serves as the default.
      write(dir() / "lighttpd.conf",
            "server.document-root = \"" + d + "/www\"\nserver.port = " + at +
                "\nserver.bind = \"127.0.0.1\"\nserver.errorlog = \"" + d +
                "/error.log\"\nserver.pid-file = \"" + d +
                "/lighttpd.pid\"\nmimetype.assign = (\".yml\" => \"text/yaml\", \"\" => "
                "\"application/octet-stream\")\n");
      argv = {"lighttpd", "-D", "-f", d + "/lighttpd.conf"};
      break;
    case ServerKind::kCaddy:
      // `file-server` runs without the admin endpoint; what Caddy keeps (its certificate
      // storage, autosaved configuration) goes to the daemon's own folder.
      argv = {"caddy", "file-server", "--listen", "127.0.0.1:" + at, "--root", d + "/www"};
      env = {"HOME=" + d, "XDG_DATA_HOME=" + d + "/data", "XDG_CONFIG_HOME=" + d + "/config"};
      break;
    case ServerKind::kPythonHttpServer:
      // The full path keeps PATH from choosing another interpreter.
      argv = {"/usr/bin/python3", "-m",        "http.server", at,
              "--bind",           "127.0.0.1", "--directory", d + "/www"};
      break;
  }
  start(dir(), argv, env);
}

VarnishCache::VarnishCache(std::uint16_t backend_port) : Daemon("orbinet-varnish-") {
  const auto d = dir().string();
  // "-n" keeps Varnish's working files inside the daemon's folder, "-j none" turns its privilege
  // separation off and "-T none" its management port. Objects are held in memory, up to 256 MB.
  start(dir(), {"varnishd", "-F", "-j", "none", "-n", d + "/work", "-a",
                "127.0.0.1:" + std::to_string(port()), "-b",
                "127.0.0.1:" + std::to_string(backend_port), "-s", "malloc,256m", "-T", "none"});
}

ObjectStore::ObjectStore(std::string bucket) : Daemon("orbinet-s3-"), bucket_(std::move(bucket)) {
  const auto d = dir().string();
  fs::create_directories(dir() / "data");
  // The bucket is made at start, so put() can store into it at once. The member is used here
  // because the parameter has been moved from.
  start(dir(), {ORBINET_S3RVER, "--directory", d + "/data", "--address", "127.0.0.1", "--port",
                std::to_string(port()), "--configure-bucket", bucket_});
}

// An empty key gives the address of the bucket itself. For bucket "b" and key "x y.7z" the path is
// "/b/x%20y.7z".
std::string ObjectStore::url(const std::string& key) const {
  return address("/" + bucket_ + (key.empty() ? "" : "/" + escape_key(key)));
}

// Sends one signed PUT and reports success only if the transfer completed and the store answered
// 200.
bool ObjectStore::put(const std::string& key, const std::string& content) const {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  // Tells the store that the signature does not cover the body, so the content need not be hashed.
  headers = curl_slist_append(headers, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
  // A header name with nothing after the colon removes it: curl then does not hold back a larger
  // body to wait for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  const auto to = url(key);
  curl_easy_setopt(curl, CURLOPT_URL, to.c_str());
  // CURLOPT_POSTFIELDS alone would make this a POST; the custom request changes just the method
  // name.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  // curl keeps this pointer without copying, so `content` must live until the transfer is over.
  // The size set next lets the body contain NUL bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, content.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
  curl_easy_setopt(curl, CURLOPT_USERPWD, "S3RVER:S3RVER");
  // Keeps a proxy named in the environment from being used for this loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  const bool sent = curl_easy_perform(curl) == CURLE_OK;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle refers to the header list during the transfer, so it is freed only afterwards.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return sent && status == 200;
}

// `expires` is a point in time, in seconds since 1970, not a duration. It stands both in the
// signed text and in the query, and the two must agree, as must the escaped key. The empty lines
// after "GET" are the places of the content's MD5 and type, which this request does not send.
std::string ObjectStore::presigned(const std::string& key, std::int64_t expires) const {
  // S3's query authentication: HMAC-SHA1 of the method, the expiry and the object's path.
  const std::string to_sign =
      "GET\n\n\n" + std::to_string(expires) + "\n/" + bucket_ + "/" + escape_key(key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  const std::string secret = "S3RVER";
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), mac, &len);
  // Base64 turns every 3 bytes, or a remainder, into 4 characters: the 20 bytes of a SHA-1 give
  // (20 + 2) / 3 = 7 groups, 28 characters. The NUL that EVP_EncodeBlock adds falls on the
  // string's own terminator.
  std::string signature(4 * ((len + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(signature.data()), mac, static_cast<int>(len));
  std::string escaped;
  // In a query "+" may be read as a space, and "/" and "=" have meanings of their own. Twenty
  // bytes leave a remainder of two, so the signature ends in one "=", sent as "%3D".
  for (const char c : signature)
    escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  return url(key) + "?AWSAccessKeyId=S3RVER&Expires=" + std::to_string(expires) +
         "&Signature=" + escaped;
}

}  // namespace orbinet::testing
