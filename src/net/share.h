// What every transfer of a run shares through one curl share object: resolved names and TLS
// sessions, so that a second connection to a server resumes the first one's session instead of
// a full handshake. (Connections themselves are shared by the engine's one multi handle.)
// Private to the net module.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace orbinet::net {

class Share {
 public:
  // None when curl cannot make one: transfers then go without.
  static std::shared_ptr<Share> make();
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  [[nodiscard]] CURLSH* handle() const { return handle_; }

 private:
  Share() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* handle_ = nullptr;
  // Transfers are made on any thread: curl takes these around each use of what it shares.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace orbinet::net
