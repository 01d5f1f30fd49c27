#include "install/download_phase.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/log.h"
#include "install/progress.h"
#include "parser/feed.h"
#include "runtime/async_mutex.h"
#include "runtime/blocking.h"
#include "runtime/channel.h"
#include "runtime/task_group.h"
#include "runtime/task_scope.h"

namespace orbinet::install {

namespace asio = boost::asio;

namespace {

using IndexedComponent = std::pair<std::size_t, LocalComponent>;

// Component downloads at once (each of up to four parts; the engine bounds the transfers).
constexpr std::size_t kComponentsAtOnce = 16;

// Whether what an earlier install placed is all still there, read on the blocking pool one
// component at a time: reading every installed file at once would hold every pool thread and
// hold up the downloads' own short calls there.
asio::awaitable<bool> still_intact(const parser::Component& component, const KeepCheck& check,
                                   runtime::AsyncMutex& one_at_a_time) {
  const auto turn = co_await one_at_a_time.scoped_lock();
  const bool intact =
      co_await runtime::blocking([&] { return still_placed(check.root, check.entries); });
  if (intact) {
    logger(target::kMain)
        .info("{} {} is installed and unchanged: kept", component.role, component.version);
  } else {
    logger(target::kMain)
        .info("{} {} was changed since it was installed: installing it again", component.role,
              component.version);
  }
  co_return intact;
}

enum class Road { kRebuilt, kFallBack, kCancelled };

// The chunks' road, when it succeeds: the component rebuilt in its staging place. When it fails,
// what it left there is removed and the archive is fetched instead, once; a cancelled install
// fetches nothing more.
asio::awaitable<Road> take_chunk_road(const parser::Component& component, const ChunkRoad& road,
                                      runtime::Sender<download::Progress>& progress,
                                      const ComponentLimits& limits) {
  auto rebuilt = co_await rebuild_from_chunks(component, road, progress, limits);
  if (rebuilt) co_return Road::kRebuilt;
  const bool cancelled = rebuilt.error().kind == ErrorKind::kCancelled;
  if (!cancelled) {
    logger(target::kMain)
        .warn("{} {} is not rebuilt from chunks: {}; fetching the whole archive", component.role,
              component.version, rebuilt.error().message);
  }
  co_await runtime::blocking([&] { clear_chunk_road(road); });
  if (cancelled) co_return Road::kCancelled;
  download::Progress none{component.role, 0, 0};
  (void)co_await progress.send(std::move(none));
  co_return Road::kFallBack;
}

asio::awaitable<void> run_component(
    std::size_t index, parser::Component component, std::optional<KeepCheck> keep,
    std::optional<ChunkRoad> road, std::filesystem::path cache_dir, std::string alternate_feed_url,
    parser::FeedTrust trust, runtime::Sender<download::Progress> progress, ComponentLimits limits,
    runtime::Sender<IndexedComponent> finished, std::shared_ptr<runtime::AsyncMutex> checks) {
  if (keep && co_await still_intact(component, *keep, *checks)) {
    // Reused bytes: the speed shown stays the network's.
    download::Progress whole{component.role, component.size, component.size};
    (void)co_await progress.send(std::move(whole));
    LocalComponent kept{.role = component.role,
                        .version = component.version,
                        .size = component.size,
                        .md5 = component.md5,
                        .path = std::nullopt,
                        .kept = true};
    (void)finished.try_send({index, std::move(kept)});
    co_return;
  }
  if (road) {
    const auto taken = co_await take_chunk_road(component, *road, progress, limits);
    if (taken != Road::kFallBack) {
      LocalComponent done{.role = component.role,
                          .version = component.version,
                          .size = component.size,
                          .md5 = component.md5,
                          .path = std::nullopt,
                          .rebuilt = taken == Road::kRebuilt};
      if (taken == Road::kCancelled) done.failure = make_error(ErrorKind::kCancelled, "cancelled");
      (void)finished.try_send({index, std::move(done)});
      co_return;
    }
  }
  auto downloaded = co_await download_componment(std::move(component), std::move(cache_dir),
                                                 std::move(alternate_feed_url), std::move(trust),
                                                 std::move(progress), limits);
  (void)finished.try_send({index, std::move(downloaded)});
}

Error failure_of(const LocalComponent& c) {
  // A full disk, a proxy in the way or a refused backup feed names its own subject, and is what
  // the user must act on; else the file and what its last attempt met.
  if (const auto& why = c.local_failure ? c.local_failure : c.feed_refusal) {
    return make_error(why->kind, "Download failed: " + why->message, why->os_code);
  }
  if (c.failure) {
    return make_error(c.failure->kind, "Download failed: " + c.file + ": " + c.failure->message);
  }
  return make_error(ErrorKind::kNetwork, "Download failed");
}

}  // namespace

asio::awaitable<Result<std::vector<LocalComponent>>> download_components(
    ObserverHandle observer, DownloadPlan plan, std::filesystem::path cache_dir,
    std::string alternate_feed_url, parser::FeedTrust trust, ComponentLimits limits,
    std::uint64_t total) {
  const auto& components = plan.components;
  auto& ctx = runtime::context_of(co_await asio::this_coro::executor);
  runtime::TaskScope scope(ctx);
  // The aggregator ends when every sender is gone: the downloads', and this one once they are
  // all started, so that every Downloading event comes before the caller goes on.
  auto progress = runtime::make_channel<download::Progress>();
  // Named, not a structured binding: the lambda below takes it by reference.
  auto& progress_tx = progress.first;
  auto aggregator = scope.spawn(aggregate_progress(observer, std::move(progress.second), total));
  runtime::TaskGroup<IndexedComponent> downloads(ctx, components.size());
  const auto checks = std::make_shared<runtime::AsyncMutex>();
  // The largest first: it takes the first connection ready, and it is the one the install
  // waits for longest.
  std::vector<std::size_t> order(components.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return components[a].size > components[b].size;
  });
  // A bounded number at once: a feed of thousands of components holds that many files and
  // buffers, not one each; the next starts as one ends.
  std::size_t started = 0;
  const auto start_next = [&] {
    const std::size_t i = order[started++];
    std::optional<KeepCheck> keep;
    if (i < plan.keep.size()) keep = plan.keep[i];
    std::optional<ChunkRoad> road;
    if (i < plan.chunks.size()) road = plan.chunks[i];
    downloads.spawn(run_component(i, components[i], std::move(keep), std::move(road), cache_dir,
                                  alternate_feed_url, trust, progress_tx, limits,
                                  downloads.sender(), checks));
    if (started == order.size()) downloads.seal();
  };
  while (started < std::min(order.size(), kComponentsAtOnce))
    start_next();
  if (order.empty()) downloads.seal();

  // Until every task is joined, a cancelled install must still get there: nothing may throw.
  // The setting is the whole install's: the caller's comes back after, since it may be joining
  // tasks of its own (the unpacking).
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<std::optional<LocalComponent>> done(components.size());
  std::optional<Error> failed;
  // Ends when every download has reported, at the first that failed (the others are of no use
  // then), or as soon as this install is cancelled.
  while (auto next = co_await downloads.next()) {
    auto& [index, component] = *next;
    if (!component.path && !component.kept && !component.rebuilt) {
      logger(target::kMain)
          .error("Failed to download files: {} could not be downloaded", component.role);
      failed = failure_of(component);
      break;
    }
    if ((component.path || component.rebuilt) && plan.on_verified) {
      plan.on_verified(index, component);
    }
    done[index] = std::move(component);
    if (started < order.size()) start_next();
  }
  const bool cancelled = co_await downloads.finish();
  { const auto dropped = std::move(progress_tx); }
  (void)co_await aggregator.join();
  co_await scope.join();
  co_await asio::this_coro::throw_if_cancelled(throws);
  if (cancelled) co_return make_error(ErrorKind::kCancelled, "cancelled");
  logger(target::kMain).info("Download finished");
  if (failed) co_return *failed;
  std::vector<LocalComponent> out;
  out.reserve(done.size());
  for (auto& c : done) {
    if (!c) co_return make_error(ErrorKind::kInternal, "a component download ended without a word");
    out.push_back(std::move(*c));
  }
  co_return out;
}

}  // namespace orbinet::install
