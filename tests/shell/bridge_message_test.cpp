/*
 * Feeds parse_bridge_message a sender's address and a JSON text, and checks that what comes back
 * is either a typed message or an error with a fixed text. The cases follow the parser's own path:
 * the sender first, then the shape of the JSON, then the fields of the command or window message
 * it yields. Refusals are compared as plain strings through failure(), while accepted messages are
 * taken out of the variant and read field by field. The tests share nothing but a constant page
 * address, so they can run in any order.
 */
#include "shell/bridge_message.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbinet::shell {
namespace {

constexpr std::string_view kPage = "orbinet://app/index.html";

// Folds both outcomes into one string so that a table of cases can compare them: "accepted" for a
// message that parsed, otherwise the error's own text.
std::string failure(std::string_view sender, std::string_view json) {
  const auto message = parse_bridge_message(sender, json);
  return message ? "accepted" : message.error().message;
}

TEST(BridgeMessage, OnlyThePagesOwnAddressesMayCall) {
  const std::string command = R"({"kind":"command","cmd":"init","args":{}})";
  for (const std::string_view sender :
       {"", "https://example.test/", "orbinet://app", "orbinet://apps/index.html",
        "ORBINET://app/index.html", "about:blank", "https://example.test/orbinet://app/"}) {
    EXPECT_EQ(failure(sender, command), "not allowed") << sender;
    // Text that is not JSON gets the same answer, which shows that the sender is judged before the
    // text is parsed; the other order would give "malformed message".
    EXPECT_EQ(failure(sender, "not json"), "not allowed") << sender;
  }
  EXPECT_EQ(failure("orbinet://app/trace.html", command), "accepted");
  EXPECT_EQ(failure(kPage, command), "accepted");
}

TEST(BridgeMessage, WrongShapesAreAnsweredNotThrown) {
  // The expected text tells how far the parser got: once "kind" is "window", a failure is a window
  // failure. So the last case is refused for its missing "op", although its "cmd" would do for a
  // command. The width 500.5 is refused, not rounded.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "malformed message"},
      {"not json", "malformed message"},
      {"[1,2]", "malformed message"},
      {R"("init")", "malformed message"},
      {"{}", "malformed message"},
      {R"({"kind":1,"op":"close"})", "malformed message"},
      {R"({"kind":"command","cmd":5})", "malformed message"},
      {R"({"kind":"command","args":{}})", "malformed message"},
      {R"({"kind":"window","op":"set_size","width":"x","height":300})", "malformed window message"},
      {R"({"kind":"window","op":"set_size","width":500})", "malformed window message"},
      {R"({"kind":"window","op":"set_size","width":500.5,"height":300})",
       "malformed window message"},
      {R"({"kind":"window","op":"intercept_close","enabled":"yes"})", "malformed window message"},
      {R"({"kind":"window","op":"intercept_close"})", "malformed window message"},
      {R"({"kind":"window","op":7})", "malformed window message"},
      {R"({"kind":"window","op":"maximise"})", "malformed window message"},
      {R"({"kind":"window"})", "malformed window message"},
      {R"({"kind":"window","cmd":"init"})", "malformed window message"},
  };
  for (const auto& [json, message] : cases)
    EXPECT_EQ(failure(kPage, json), message) << json;
}

TEST(BridgeMessage, CommandsCarryTheirNameAndArguments) {
  // Missing arguments arrive as an empty object, but an explicit null stays null, so the two can
  // be told apart.
  const std::vector<std::tuple<std::string, std::string, nlohmann::json>> cases = {
      {R"({"kind":"command","cmd":"install","args":{"version":"1.0"}})",
       "install",
       {{"version", "1.0"}}},
      {R"({"kind":"command","cmd":"init"})", "init", nlohmann::json::object()},
      // Anything but a window message is a command; the command checks its own arguments.
      {R"({"cmd":"log","args":[1]})", "log", nlohmann::json::array({1})},
      {R"({"kind":"other","cmd":"quit_app","args":null})", "quit_app", nullptr},
  };
  for (const auto& [json, cmd, args] : cases) {
    const auto message = parse_bridge_message(kPage, json);
    // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
    // message that parsed.
    ASSERT_TRUE(message) << json << ": " << message.error().message;
    const auto* command = std::get_if<CommandMessage>(&*message);
    ASSERT_NE(command, nullptr) << json;
    EXPECT_EQ(command->cmd, cmd);
    EXPECT_EQ(command->args, args) << json;
  }
}

TEST(BridgeMessage, WindowOperations) {
  // Notes a failed parse but still returns a value, since gtest's ASSERT macros need a function
  // returning void. The callers then check which alternative they got before std::get, which
  // throws on the wrong one.
  const auto parsed = [](std::string_view json) {
    auto message = parse_bridge_message(kPage, json);
    EXPECT_TRUE(message) << json;
    return message ? *message : BridgeMessage{};
  };
  const auto size = parsed(R"({"kind":"window","op":"set_size","width":640,"height":400})");
  ASSERT_TRUE(std::holds_alternative<SetSizeMessage>(size));
  EXPECT_EQ(std::get<SetSizeMessage>(size).width, 640);
  EXPECT_EQ(std::get<SetSizeMessage>(size).height, 400);
  for (const bool enabled : {true, false}) {
    const auto intercept =
        parsed(std::string(R"({"kind":"window","op":"intercept_close","enabled":)") +
               (enabled ? "true" : "false") + "}");
    ASSERT_TRUE(std::holds_alternative<InterceptCloseMessage>(intercept));
    EXPECT_EQ(std::get<InterceptCloseMessage>(intercept).enabled, enabled);
  }
  EXPECT_TRUE(std::holds_alternative<CloseMessage>(parsed(R"({"kind":"window","op":"close"})")));
}

TEST(BridgeMessage, OnlySizesAWindowCanTakeAreDrawn) {
  // Both ends of the range count, 1 and 8192. Each side is put out of range while the other is
  // good, so a check of one side alone would fail here.
  const std::vector<std::tuple<std::int64_t, std::int64_t, bool>> cases = {
      {588, 388, true},   {1, 1, true},       {8192, 8192, true},
      {0, 300, false},    {300, 0, false},    {-5, 300, false},
      {8193, 300, false}, {300, 8193, false}, {INT64_MAX, 300, false},
  };
  for (const auto& [width, height, drawable] : cases) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_EQ((SetSizeMessage{width, height}.drawable()), drawable) << width << "x" << height;
  }
  // A size beyond 64 bits wraps to one that is not drawn.
  const auto huge = parse_bridge_message(
      kPage, R"({"kind":"window","op":"set_size","width":18446744073709551615,"height":300})");
  // Parsing succeeds because the size is still a whole number; turning it down is left to
  // drawable(). The width is 2^64 - 1, which read as a signed 64-bit number is -1.
  ASSERT_TRUE(huge);
  EXPECT_FALSE(std::get<SetSizeMessage>(*huge).drawable());
}

}  // namespace
}  // namespace orbinet::shell
