#include "net/warm.h"

#include "core/log.h"
#include "runtime/spawn.h"

namespace orbinet::net {
namespace {

asio::awaitable<void> warm_one(HttpClient client, std::string url) {
  auto answer = co_await client.head(url);
  // Read to its end, so that the connection goes back to the pool rather than being closed.
  if (answer) (void)co_await answer->read_all(0);
}

}  // namespace

void warm_connections(const boost::asio::any_io_executor& ex, const HttpClient& client,
                      const std::string& url, int count) {
  if (count <= 0) return;
  logger(target::kMain).debug("opening {} connections ahead to the server of {}", count, url);
  for (int i = 0; i < count; ++i)
    runtime::spawn_detached(ex, warm_one(client, url), "a connection opened ahead");
}

}  // namespace orbinet::net
