/*
 * Turns the JSON text a page posts into one typed message, or into the error text for it. The
 * sender is checked first, then the outer shape; messages of kind "window" go on to
 * window_message, and the rest must be commands. Sizes are checked here for type only, their range
 * by drawable().
 */
#include "shell/bridge_message.h"

namespace orbinet::shell {
namespace {

// Each member is checked for its type before it is read: a wrong one would throw.
const nlohmann::json* member(const nlohmann::json& message, const char* name) {
  // On a value that is no object find() gives end() too, so the result is null. The pointer refers
  // into `message` and is good only while that lives.
  const auto it = message.find(name);
  return it == message.end() ? nullptr : &*it;
}

Result<BridgeMessage> window_message(const nlohmann::json& message) {
  const auto malformed = [] { return make_error("malformed window message"); };
  const auto* op = member(message, "op");
  if (op == nullptr || !op->is_string()) return malformed();
  if (*op == "set_size") {
    const auto* width = member(message, "width");
    const auto* height = member(message, "height");
    if (width == nullptr || height == nullptr || !width->is_number_integer() ||
        !height->is_number_integer()) {
      return malformed();
    }
    return SetSizeMessage{width->get<std::int64_t>(), height->get<std::int64_t>()};
  }
  if (*op == "intercept_close") {
    const auto* enabled = member(message, "enabled");
    if (enabled == nullptr || !enabled->is_boolean()) return malformed();
    return InterceptCloseMessage{enabled->get<bool>()};
  }
  if (*op == "close") return CloseMessage{};
  return malformed();
}

}  // namespace

bool SetSizeMessage::drawable() const {
  constexpr std::int64_t kLargest = 8192;
  return width > 0 && height > 0 && width <= kLargest && height <= kLargest;
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppRoot);
}

Result<BridgeMessage> parse_bridge_message(std::string_view sender, std::string_view json) {
  // Only the app's own page may call: never a page the main view was tricked into showing.
  if (!is_app_uri(sender)) return make_error("not allowed");
  // With exceptions off, bad JSON gives a discarded value, which is no object either, so the next
  // check catches both.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) return make_error("malformed message");
  const auto* kind = member(message, "kind");
  // A `kind` of another type compares unequal without throwing, and the message is then read as a
  // command.
  if (kind != nullptr && *kind == "window") return window_message(message);
  const auto* command = member(message, "cmd");
  if (command == nullptr || !command->is_string()) return make_error("malformed message");
  const auto* args = member(message, "args");
  return CommandMessage{command->get<std::string>(),
                        args != nullptr ? *args : nlohmann::json::object()};
}

}  // namespace orbinet::shell
