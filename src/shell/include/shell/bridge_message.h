// What the main window's page may post to the bridge, read without trusting its shape: the
// answer to a wrong one is an error for the page, never an exception inside a GLib callback
// (which would end the process).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace orbinet::shell {

// The root of the page's own files; only a page under it may call.
inline constexpr std::string_view kAppRoot = "orbinet://app/";

struct CommandMessage {  // NOLINT(bugprone-exception-escape): the json member moves noexcept
  std::string cmd;
  nlohmann::json args;  // any value the page sent; an empty object when it sent none
};

struct SetSizeMessage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  // A size the window takes; any other is answered but ignored.
  [[nodiscard]] bool drawable() const;
};
struct InterceptCloseMessage {
  bool enabled = false;
};
struct CloseMessage {};

using BridgeMessage =
    std::variant<CommandMessage, SetSizeMessage, InterceptCloseMessage, CloseMessage>;

// Whether `uri` is one of the page's own.
bool is_app_uri(std::string_view uri);

// `json` (the message as JSON text) posted by a view showing `sender` (empty when the view shows
// nothing): a command, or with `kind` "window" one of the window's own operations. Fails with
// the text the page gets: "not allowed", "malformed message" or "malformed window message".
Result<BridgeMessage> parse_bridge_message(std::string_view sender, std::string_view json);

}  // namespace orbinet::shell
