// The two events that tell the page how an install goes, and their exact JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace orbinet {

inline constexpr std::string_view kInstallStateChanged = "install_state_changed";
inline constexpr std::string_view kInstallFinished = "install_finished";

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

// Compact JSON, keys in declaration order, absent values as null, floats with a decimal point
// ("0.0", "45.0") and non-finite floats as null.
std::string to_json(const InstallStatePayload& payload);
std::string to_json(const InstallResult& result);

// Broadcasts install_state_changed; a failed broadcast is dropped.
void update_install_state(const shell::AppHandle& app, InstallState state,
                          std::optional<std::string> role, std::optional<double> progress,
                          std::optional<std::uint64_t> total_bytes,
                          std::optional<std::uint64_t> reused_bytes = std::nullopt);

// Broadcasts install_finished; a failed broadcast is dropped.
void send_install_finished(const shell::AppHandle& app, const InstallResult& result);

}  // namespace orbinet
