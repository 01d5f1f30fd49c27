/*
 * Turns the page's named calls into work: dispatch matches the name, checks the arguments and
 * either answers on the spot or starts a coroutine. An install is spawned into the shared task
 * scope and answers from there once it has ended. Quitting is spawned detached, outside that
 * scope, because it cancels and joins the scope and would otherwise be waiting for itself. Both
 * quit_app and stop_installs work against one deadline, so stopping an install uses up the quit
 * delay rather than adding to it.
 */
#include "app/commands.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/page_events.h"
#include "app/tracker.h"
#include "core/env.h"
#include "core/log.h"
#include "core/redact.h"
#include "install/manifests.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"

namespace orbinet::app {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;

spdlog::logger& log() {
  return logger(target::kMain);
}

std::string type_name(const json& v) {
  return v.is_null() ? "null" : std::string(v.type_name());
}

// Decodes the listed string arguments in order; the first bad one names itself and the command.
template <std::size_t N>
Result<std::array<std::string, N>> string_args(std::string_view command, const json& args,
                                               const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string key(keys[i]);
    const auto prefix = "invalid args `" + key + "` for command `" + std::string(command) + "`: ";
    // Arguments that are not an object, such as null or an array, count as the key missing, so
    // at() below is reached only when it has something to return.
    if (!args.is_object() || !args.contains(key)) {
      // For "log" called with {} the text reads: invalid args `message` for command `log`: command
      // log missing required key message.
      return make_error(fmt::format("{}command {} missing required key {}", prefix, command, key));
    }
    const auto& value = args.at(key);
    if (!value.is_string()) {
      return make_error(prefix + "invalid type: " + type_name(value) + ", expected a string");
    }
    out[i] = value.get<std::string>();
  }
  return out;
}

json init_document() {
  const std::string trace = env_text("TRACE_URL").value_or("");
  log().info("start init installer app, {}", redact_address(trace));
  json doc = json::object();
  doc["env"] = json::object({{"traceURL", trace}});
  // The dumped text, not the object, becomes the result: the page receives a JSON string and has
  // to parse it once more. With `replace`, bytes of TRACE_URL that are not valid UTF-8 become
  // U+FFFD, where the default handler would throw.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

asio::awaitable<void> quit_app(shell::AppHandle app, std::chrono::milliseconds delay,
                               std::shared_ptr<runtime::TaskScope> installs) {
  log().info("quit app");
  // Fixed before the window closes and used for both waits below. With a delay of 1500 ms and an
  // install that ends after 400, the timer waits the remaining 1100; if the install takes all of
  // it, the timer fires at once.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  app->close_main_window();
  (void)co_await stop_installs(*installs, deadline);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
  app->exit(0);
}

// The page follows the install through its events; the command itself just ends with null.
asio::awaitable<void> install_command(shell::AppHandle app, install::AppInfo info,
                                      install::InstallSettings settings, Reply reply) {
  install::ObserverHandle events = std::make_shared<PageEvents>(std::move(app));
  co_await install::install_one(std::move(events), std::move(info), std::move(settings));
  reply(json(nullptr));
}

}  // namespace

asio::awaitable<bool> stop_installs(runtime::TaskScope& installs,
                                    std::chrono::steady_clock::time_point deadline) {
  // An install still running stops writing now and settles what it began (its staging, its
  // lock); a swap cut short is settled by the next run.
  if (installs.abandoned()) co_return false;
  // Cancelling comes before the join, which would otherwise sit out the deadline while the install
  // carried on.
  installs.cancel();
  const bool ended = co_await installs.join_until(deadline);
  if (ended) co_return true;
  log().warn("the install did not end in time: the installer ends without it");
  installs.abandon();
  co_return false;
}

void dispatch(std::string_view command, const json& args, const CommandContext& context,
              const Reply& reply) {
  if (command == "init") {
    reply(init_document());
  } else if (command == "log") {
    auto a = string_args<1>(command, args, {"message"});
    if (!a) return reply(a.error());
    // The page's text goes in as an argument, not as the format, so braces in it are logged as
    // they are.
    log().info("{}", (*a)[0]);
    reply(json(nullptr));
  } else if (command == "quit_app") {
    // Answers nobody: the process ends.
    runtime::spawn_detached(context.runtime->executor(),
                            quit_app(context.app, context.quit_delay, context.installs),
                            "quit_app");
  } else if (command == "post_state_to_tracer") {
    auto a = string_args<1>(command, args, {"url"});
    if (!a) return reply(a.error());
    post_state_to_tracer(context.app, (*a)[0]);
    reply(json(nullptr));
  } else if (command == "install") {
    auto a =
        string_args<6>(command, args, {"name", "appId", "feedUrl", "business", "product", "brand"});
    if (!a) return reply(a.error());
    // Bound by position, so these names must keep the order of the key list above: all are
    // strings, and a swap would still compile.
    auto& [name, app_id, feed_url, business, product, brand] = *a;
    install::AppInfo info{.business = std::move(business),
                          .product = std::move(product),
                          .name = std::move(name),
                          .app_id = std::move(app_id),
                          .brand = std::move(brand),
                          .feed_url = std::move(feed_url)};
    // The settings and the reply are copied into the coroutine, since dispatch returns, and its
    // reference parameters may end, long before the install does.
    context.installs->spawn(install_command(context.app, std::move(info), context.install, reply));
  } else if (command == "write_extra_app_info") {
    auto a = string_args<2>(command, args, {"name", "info"});
    if (!a) return reply(a.error());
    install::write_extra_app_info((*a)[0], (*a)[1]);
    reply(json(nullptr));
  } else {
    reply(make_error("command " + std::string(command) + " not found"));
  }
}

}  // namespace orbinet::app
