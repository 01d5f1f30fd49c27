// One request's curl handle: its options, and the callbacks through which curl hands over its
// head and body.
#include <algorithm>

#include "core/text.h"
#include "net/address.h"
#include "net/engine.h"
#include "net/share.h"
#include "net/url.h"
#include "platform/socket.h"

namespace orbinet::net {
namespace {

// curl reads the socket in pieces of this size but hands them over 16 KiB at a time; the engine
// gathers them, so a fast transfer costs one hand-over per socket read, not eight.
constexpr long kBufferSize = 128L * 1024;
// A transfer holds at most this much for a reader that is behind, then pauses.
constexpr std::size_t kHoldLimit = std::size_t{512} * 1024;

// Longer limits than this are taken as this: a limit is meant to end a transfer some time, and
// a clock value plus an absurd limit would overflow.
constexpr std::chrono::milliseconds kLongestLimit = std::chrono::hours(24 * 30);

long limit_ms(std::chrono::milliseconds limit) {
  return static_cast<long>(std::clamp(limit, std::chrono::milliseconds(0), kLongestLimit).count());
}

// Connections are closed by exec from their start, so no program the installer runs holds one.
curl_socket_t open_socket(void* /*unused*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const int fd =
      platform::open_socket_closed_on_exec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

void set_limits(CURL* easy, const ClientConfig& config) {
  if (config.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limit_ms(*config.connect_timeout));
  }
  if (config.total_timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit_ms(*config.total_timeout));
  }
  if (config.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent->c_str());
}

void set_trust_and_proxy(CURL* easy, const ClientConfig& config, const Route& route,
                         const std::optional<ProxyCredentials>& credentials) {
  if (config.ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, config.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, config.ca_file->c_str());
  }
  if (config.ca_dir) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, config.ca_dir->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, config.ca_dir->c_str());
  }
  // An empty proxy string makes curl go direct and ignore the proxy environment variables.
  if (route.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, route.proxy->c_str());
  // A proxy that asks for credentials gets the best scheme both know (Basic, Digest, NTLM,
  // Negotiate with the user's Kerberos ticket).
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (credentials) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, credentials->user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, credentials->password.c_str());
  }
}

curl_slist* header_lines(const Headers& extra) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : extra) {
    // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    list = curl_slist_append(list, line.c_str());
  }
  return list;
}

}  // namespace

Transfer::Transfer(Engine& engine, const ClientConfig& config, const std::string& url,
                   const Headers& extra, const Route& route,
                   const std::optional<ProxyCredentials>& credentials)
    : engine_(engine),
      route_(route),
      share_(engine.share_),
      easy_(curl_easy_init()),
      read_timeout_(config.read_timeout
                        ? std::optional(std::chrono::milliseconds(limit_ms(*config.read_timeout)))
                        : std::nullopt),
      read_timer_(engine.strand()),
      floor_(config.speed_floor && config.speed_floor->window.count() > 0 ? config.speed_floor
                                                                          : std::nullopt),
      floor_timer_(engine.strand()) {
  if (easy_ == nullptr) {
    setup_error_ = "cannot create a transfer";
    return;
  }
  // Addresses come as people write them; send them as a browser would, percent-encoded.
  const std::string encoded = browser_encoded(url);
  curl_easy_setopt(easy_, CURLOPT_URL, encoded.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  if (share_) curl_easy_setopt(easy_, CURLOPT_SHARE, share_->handle());
  // Feed and download addresses come from outside: never let them reach file:// or others.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                   config.keep_https && url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Bodies are asked for as they are stored; a server that encodes one all the same (gzip_static
  // always, an object uploaded with Content-Encoding) has it decoded here, so a caller counts
  // and checks the real bytes. Its Content-Length then counts the encoded ones.
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "identity");
  set_limits(easy_, config);
  if (const auto parsed = Url::parse(encoded); parsed) {
    host_ =
        parsed->part(UrlPart::kHost).value_or("") + ":" + parsed->part(UrlPart::kPort).value_or("");
  }
  set_trust_and_proxy(easy_, config, route, credentials);
  header_list_ = header_lines(extra);
  if (header_list_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (mime_ != nullptr) curl_mime_free(mime_);
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

void Transfer::set_head() {
  if (easy_ == nullptr) return;
  curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  // The connection wanted is to this server: a redirect's target is not opened on a guess.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  // A HEAD is sent to open a connection ahead: one that took an idle connection (another HEAD's,
  // done already on a busy machine) would open none.
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
}

void Transfer::set_form(const Form& form) {
  if (easy_ == nullptr) return;
  mime_ = curl_mime_init(easy_);
  for (const auto& part : form) {
    curl_mimepart* p = curl_mime_addpart(mime_);
    curl_mime_name(p, part.name.c_str());
    curl_mime_data(p, part.value.data(), part.value.size());
    // A data part gets no content type unless its file name suggests a well-known one.
    if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_);
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t len = size * n;
  t.engine_.touch(t);
  if (t.head_done_) return len;  // trailers
  const std::string_view raw(data, len);
  if (raw.starts_with("HTTP/")) {
    t.head_.headers.clear();
    t.block_has_location_ = false;
    return len;
  }
  const std::string_view line = trim(raw);
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &code);
    // A redirect with a Location is followed, so its head is not the response's; nor is a
    // proxy's challenge, which curl answers with the credentials it has. When it has none the
    // 407 is the answer after all: its body or the transfer's end hands it over.
    const bool followed = code / 100 == 3 && t.block_has_location_;
    if (code == 503) t.engine_.refused(t);
    if (code == 407) {
      t.head_.status = code;
    } else if (code >= 200 && !followed) {
      t.head_.status = code;
      t.engine_.complete_head(t, t.head_);
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  auto name = ascii_lower(trim(line.substr(0, colon)));
  if (name == "location") t.block_has_location_ = true;
  t.head_.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  return len;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t len = size * n;
  t.engine_.touch(t);
  if (!t.head_done_) {
    t.head_.status = 0;
    curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &t.head_.status);
    t.engine_.complete_head(t, t.head_);
  }
  if (t.held_.size() >= kHoldLimit) {
    // The reader is behind: let curl keep this piece until it asks again.
    t.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t.held_.append(data, len);
  t.engine_.received(t, len);
  if (t.chunk_handler_ && !t.flush_queued_) {
    if (auto it = t.engine_.active_.find(t.easy_); it != t.engine_.active_.end()) {
      t.flush_queued_ = true;
      t.engine_.to_flush_.push_back(it->second);
    }
  }
  return len;
}

int Transfer::on_prereq(void* self, char* /*ip*/, char* /*local_ip*/, int /*port*/,
                        int /*local_port*/) {
  auto& t = *static_cast<Transfer*>(self);
  t.engine_.touch(t);
  if (auto it = t.engine_.active_.find(t.easy_); it != t.engine_.active_.end()) {
    t.engine_.arm_read_timer(it->second);
    t.engine_.arm_floor_timer(it->second);
  }
  return CURL_PREREQFUNC_OK;
}

}  // namespace orbinet::net
