// The install's reports as the page's two events, in the JSON the page reads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "install/observer.h"
#include "shell/shell.h"

namespace orbinet::app {

inline constexpr std::string_view kInstallStateChanged = "install_state_changed";
inline constexpr std::string_view kInstallFinished = "install_finished";

// Compact JSON, keys in declaration order, absent values as null, floats with a decimal point
// ("0.0", "45.0") and non-finite floats as null.
std::string to_json(const install::InstallStatePayload& payload);
std::string to_json(const install::InstallResult& result);

// Emits each report through the shell; one the shell cannot deliver (the window is gone) is
// dropped, as the page that would read it is.
class PageEvents final : public install::InstallObserver {
 public:
  explicit PageEvents(shell::AppHandle app) : app_(std::move(app)) {}

  void state_changed(const install::InstallStatePayload& payload) override;
  void finished(const install::InstallResult& result) override;

 private:
  shell::AppHandle app_;
};

}  // namespace orbinet::app
