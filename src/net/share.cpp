#include "net/share.h"

namespace orbinet::net {

std::shared_ptr<Share> Share::make() {
  std::shared_ptr<Share> share(new Share());
  share->handle_ = curl_share_init();
  if (share->handle_ == nullptr) return nullptr;
  curl_share_setopt(share->handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
  curl_share_setopt(share->handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
  curl_share_setopt(share->handle_, CURLSHOPT_USERDATA, share.get());
  curl_share_setopt(share->handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share->handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

Share::~Share() {
  // Every transfer that used it is gone: each holds the share until its handle is cleaned up.
  if (handle_ != nullptr) curl_share_cleanup(handle_);
}

void Share::lock(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* self) {
  static_cast<Share*>(self)->mutexes_.at(static_cast<std::size_t>(data)).lock();
}

void Share::unlock(CURL* /*easy*/, curl_lock_data data, void* self) {
  static_cast<Share*>(self)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace orbinet::net
