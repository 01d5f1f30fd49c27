/*
 * Builds the JSON for the install's reports by hand and emits it to the page as events. Each
 * observer call turns its payload into text with to_json, which leaves numbers to float_text and
 * free text to the shell's string literal writer, then hands it to the app handle.
 */
#include "app/page_events.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "shell/script.h"

namespace orbinet::app {
namespace {

std::string_view state_name(install::InstallState s) {
  switch (s) {
    case install::InstallState::Parsing:
      return "Parsing";
    case install::InstallState::Downloading:
      return "Downloading";
    case install::InstallState::Installing:
      return "Installing";
  }
  // Reached only by a value that no case above names.
  return "Parsing";
}

// The shortest text that reads back as the same double, always with a fraction or exponent.
std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
  // buffer holds any finite value and ec needs no check.
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  std::string text(buf.data(), end);
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "1e-05" / "1e+20" → "1e-5" / "1e20"
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent.front() == '-';
  exponent.erase(0, exponent.find_first_not_of("+-"));
  // Drops leading zeros but keeps the last digit: "05" becomes "5", "20" stays, and "00" would
  // become "0".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

std::string text_or_null(const std::optional<std::string>& s) {
  return s ? shell::js_string_literal(*s) : "null";
}

}  // namespace

std::string to_json(const install::InstallStatePayload& p) {
  std::string out = R"({"state":")";
  out += state_name(p.state);
  out += R"(","role":)" + text_or_null(p.role);
  out += R"(,"progress":)" + (p.progress ? float_text(*p.progress) : "null");
  out += R"(,"total_bytes":)" + (p.total_bytes ? std::to_string(*p.total_bytes) : "null");
  // Left out altogether when absent, where the fields before it write null.
  if (p.reused_bytes) out += R"(,"reused_bytes":)" + std::to_string(*p.reused_bytes);
  out += "}";
  return out;
}

std::string to_json(const install::InstallResult& r) {
  return std::string(R"({"error":)") + (r.error ? "true" : "false") + R"(,"message":)" +
         text_or_null(r.message) + "}";
}

void PageEvents::state_changed(const install::InstallStatePayload& payload) {
  if (app_) (void)app_->emit(kInstallStateChanged, to_json(payload));
}

void PageEvents::finished(const install::InstallResult& result) {
  if (app_) (void)app_->emit(kInstallFinished, to_json(result));
}

}  // namespace orbinet::app
