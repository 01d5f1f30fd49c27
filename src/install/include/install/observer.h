// Whoever follows an install: the page's events in window mode, the progress view in silent
// mode. The install reports typed values; how they are shown is the observer's business.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orbinet::install {

enum class InstallState {
  Parsing,
  Downloading,
  Installing
};  // NOLINT(readability-identifier-naming)

struct InstallStatePayload {
  InstallState state = InstallState::Parsing;
  std::optional<std::string> role;
  std::optional<double> progress;
  std::optional<std::uint64_t> total_bytes;
  // Of the bytes so far, those not downloaded now (the cache's, a continued file's); only in
  // Downloading events.
  std::optional<std::uint64_t> reused_bytes;
};

struct InstallResult {
  bool error = false;
  std::optional<std::string> message;
};

// Called from any of the runtime's threads, but one call at a time, in the install's order.
class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  InstallObserver() = default;
  InstallObserver(const InstallObserver&) = delete;
  InstallObserver& operator=(const InstallObserver&) = delete;

  virtual void state_changed(const InstallStatePayload& payload) = 0;
  // The last call of an install that was not stopped.
  virtual void finished(const InstallResult& result) = 0;
};

// Any task of the install may hold a clone for as long as it runs; none: nobody follows.
using ObserverHandle = std::shared_ptr<InstallObserver>;

}  // namespace orbinet::install
