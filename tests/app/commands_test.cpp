/*
 * Drives the commands that the installer's window sends, by name and JSON arguments, through
 * dispatch, against a headless shell that records what would have happened on screen. Fixture
 * holds the shell, the command context and a promise fulfilled by the exit. Commands that answer
 * at once go through call or rejection; quit_app is dispatched directly because it ends in an exit
 * instead of an answer. Where the log matters, a LogCapture is set up before the first command,
 * and its lines are compared whole.
 */
#include "app/commands.h"

#include <future>

#include <gtest/gtest.h>

#include "support/headless_shell.h"
#include "support/log_capture.h"
#include "support/runtime.h"

namespace orbinet::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The exit callback keeps a pointer to this object, so a fixture must stay where it was built. The
// promise can be fulfilled once, so a test may let the application exit one time at most.
struct Fixture {
  std::shared_ptr<testing::HeadlessShell> shell;
  CommandContext context;
  std::promise<int> exited;
  Fixture() {
    shell = std::make_shared<testing::HeadlessShell>([this](int s) { exited.set_value(s); });
    context = {.app = shell,
               .quit_delay = 100ms,
               .install = {},
               .runtime = &testing::test_runtime(),
               .installs = std::make_shared<runtime::TaskScope>(testing::test_runtime().context())};
  }
};

// Suits just those commands that answer before dispatch returns: the callback writes to a local
// variable, which a later answer would find gone.
Result<json> call(const Fixture& f, std::string_view command, const json& args) {
  std::optional<Result<json>> answer;
  dispatch(command, args, f.context, [&](Result<json> r) { answer = std::move(r); });
  EXPECT_TRUE(answer.has_value()) << command << " did not answer synchronously";
  // A missing answer becomes an error, so the caller gets a readable failure instead of reading an
  // empty optional.
  return answer ? std::move(*answer) : Result<json>(make_error("no answer"));
}

// A command that wrongly succeeds gives "accepted", which matches none of the expected messages
// and so fails the comparison.
std::string rejection(const Fixture& f, std::string_view command, const json& args) {
  auto r = call(f, command, args);
  return r ? "accepted" : r.error().message;
}

TEST(Commands, RejectionsNameTheCommandAndTheArgument) {
  const Fixture f;
  const testing::LogCapture log;
  // A complete argument set; the variants below each spoil one key, so the message can be traced
  // to that key alone.
  const json install = {{"name", "N"},     {"appId", "a"},   {"feedUrl", "f"},
                        {"business", "b"}, {"product", "p"}, {"brand", "b"}};
  json without_business = install;
  without_business.erase("business");
  json config_key = install;
  // Keys are matched by exact case: with "feedURL" in its place, feedUrl counts as missing.
  config_key.erase("feedUrl");
  config_key["feedURL"] = "f";
  json number = install;
  number["name"] = 5;

  // Command names are case-sensitive as well, since "init" is a command and "Init" is not.
  EXPECT_EQ(rejection(f, "Init", json::object()), "command Init not found");
  EXPECT_EQ(rejection(f, "quit", json::object()), "command quit not found");
  EXPECT_EQ(rejection(f, "install", without_business),
            "invalid args `business` for command `install`: command install missing required key "
            "business");
  EXPECT_EQ(rejection(f, "install", config_key),
            "invalid args `feedUrl` for command `install`: command install missing required key "
            "feedUrl");
  // A key that is present with the wrong type gets its own message, unlike a missing one; a null
  // counts as a wrong type too.
  EXPECT_EQ(rejection(f, "install", number),
            "invalid args `name` for command `install`: invalid type: number, expected a string");
  EXPECT_EQ(rejection(f, "log", {{"message", nullptr}}),
            "invalid args `message` for command `log`: invalid type: null, expected a string");
  // Arguments that are an array instead of an object are reported as a missing key.
  EXPECT_EQ(rejection(f, "log", json::array({"x"})),
            "invalid args `message` for command `log`: command log missing required key message");
  EXPECT_EQ(rejection(f, "post_state_to_tracer", {{"URL", "x"}}),
            "invalid args `url` for command `post_state_to_tracer`: command post_state_to_tracer "
            "missing required key url");
  EXPECT_EQ(rejection(f, "write_extra_app_info", {{"name", "n"}}),
            "invalid args `info` for command `write_extra_app_info`: command write_extra_app_info "
            "missing required key info");
  EXPECT_TRUE(log.lines().empty());  // nothing ran
}

// The variable is changed between two calls on the same fixture, so a value cached by the first
// would fail the second. Unset, it reads as an empty text.
TEST(Commands, InitReadsTraceUrlEveryTime) {
  const Fixture f;
  const testing::LogCapture log;
  {
    const testing::ScopedEnv unset("TRACE_URL", std::nullopt);
    EXPECT_EQ(call(f, "init", json::object()).value(), json(R"({"env":{"traceURL":""}})"));
  }
  {
    const testing::ScopedEnv set("TRACE_URL", "https://t.test/p?a=\"1\"");
    EXPECT_EQ(call(f, "init", json::object()).value(),
              json(R"({"env":{"traceURL":"https://t.test/p?a=\"1\""}})"));
  }
  // The log shows the address raw, with its quotes unescaped, and keeps the trailing space when
  // there is none.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[orbinet][INFO] start init installer app, ",
                "[orbinet][INFO] start init installer app, https://t.test/p?a=\"1\""}));
}

// Unchanged, but for a line too long for the log file, which keeps its first quarter.
TEST(Commands, LogWritesTheMessageUnchanged) {
  const Fixture f;
  const testing::LogCapture log;
  // An unknown key is ignored, and an empty message still writes a line holding just the prefix.
  EXPECT_EQ(call(f, "log", {{"message", ""}, {"extra", 1}}).value(), json(nullptr));
  EXPECT_EQ(call(f, "log", {{"message", "frontend init"}}).value(), json(nullptr));
  const std::string huge(100'000, 'x');
  EXPECT_TRUE(call(f, "log", {{"message", huge}}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "[orbinet][INFO] ");
  EXPECT_EQ(lines[1], "[orbinet][INFO] frontend init");
  EXPECT_TRUE(lines[2].starts_with("[orbinet][INFO] xxxx")) << lines[2].substr(0, 40);
  EXPECT_TRUE(lines[2].ends_with("xx\u2026"));
  // The shortened line, with prefix and ellipsis, must end less than 40 bytes below a quarter of
  // kLogFileLimit: the upper bound proves the cut, the lower one that no more than needed was
  // lost.
  EXPECT_LT(lines[2].size(), kLogFileLimit / 4);
  EXPECT_GT(lines[2].size(), kLogFileLimit / 4 - 40);
}

TEST(Commands, PostStateToTracerLogsAndNavigatesTheTrackingWindow) {
  const Fixture f;
  const testing::LogCapture log;
  // Quotes and a backslash in the address would show any escaping or splicing into script on the
  // way to the window.
  const std::string url = "https://t.test/x?state=Parsing&nocache=1'\"\\";
  EXPECT_EQ(call(f, "post_state_to_tracer", {{"url", url}}).value(), json(nullptr));
  EXPECT_EQ(f.shell->navigations(), std::vector<std::string>{url});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[orbinet][INFO] postStateToTracker " + url});
}

TEST(Commands, QuitAppClosesTheMainWindowThenExitsWithZero) {
  Fixture f;
  const testing::LogCapture log;
  auto exited = f.exited.get_future();
  bool answered = false;
  const auto start = std::chrono::steady_clock::now();
  dispatch("quit_app", json::object(), f.context, [&](auto) { answered = true; });
  // The wait is bounded so that an exit that never comes fails the test; get() on its own would
  // block forever.
  ASSERT_EQ(exited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exited.get(), 0);
  // The fixture's quit_delay is the lower bound. The clock was read before dispatch, so a slow
  // machine can only lengthen the measured time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(f.shell->main_window_closed());
  // The page gets no answer to quit_app, which is why call() cannot be used here.
  EXPECT_FALSE(answered);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[orbinet][INFO] quit app"});
}

}  // namespace
}  // namespace orbinet::app
