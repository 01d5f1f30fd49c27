#include "download/download_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "download/file_name.h"
#include "download/part.h"
#include "download/plan.h"
#include "download/recorder.h"
#include "download/resume.h"
#include "platform/file_space.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "runtime/task_scope.h"

namespace orbinet::download {
namespace {

constexpr int kProbeAttempts = 3;

spdlog::logger& log() {
  return logger(target::kDownload);
}

Error download_error() {
  return make_error(ErrorKind::kNetwork, "download error");
}

// The size the probe announces: a missing or unreadable length is 0 (unknown), a negative one
// is an error.
Result<std::uint64_t> announced_size(const net::Response& response) {
  const auto header = response.header("content-length");
  if (!header) return std::uint64_t{0};
  std::int64_t value = 0;
  const auto* end = header->data() + header->size();
  if (const auto [ptr, ec] = std::from_chars(header->data(), end, value);
      ec != std::errc() || ptr != end) {
    return std::uint64_t{0};
  }
  if (value < 0) return make_error(ErrorKind::kServerAnswer, "download error");
  return static_cast<std::uint64_t>(value);
}

// What the server says identifies this copy of the file, good for If-Range: a strong ETag, else
// the Last-Modified date. A weak ETag may not be used there.
std::string validator_of(const net::Response& response) {
  if (auto etag = response.header("etag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return *etag;
  }
  return response.header("last-modified").value_or("");
}

// The target file, new and empty. Whatever is at its place goes first, and the file is made
// anew: a symbolic or hard link there could make the download write into any other file.
Result<UniqueFd> create_target(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return errno_error();
  return fd;
}

// The file of an earlier download, continued where it stopped: only a plain file of its own,
// never through a link of either kind.
std::optional<UniqueFd> open_existing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return std::nullopt;
  }
  return fd;
}

// Where each part continues, when the state recorded by an earlier download is about this very
// copy of the file (same address, size and validator, or no validator when the digest will
// judge) and fits the file on disk.
std::optional<std::vector<std::uint64_t>> resume_points(const std::optional<ResumeState>& saved,
                                                        const std::string& url, const Plan& plan,
                                                        const std::string& validator, bool verified,
                                                        const std::filesystem::path& path) {
  if (!saved || (validator.empty() && !verified) || plan.total == 0 || saved->url != url ||
      saved->size != plan.total || saved->validator != validator) {
    return std::nullopt;
  }
  const auto ranges = plan.ranges();
  if (saved->next.size() != ranges.size()) return std::nullopt;
  std::uint64_t furthest = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto next = saved->next[i];
    if (next < ranges[i].first || next > ranges[i].last + 1) return std::nullopt;
    furthest = std::max(furthest, next);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < furthest) {
    return std::nullopt;
  }
  return saved->next;
}

// One part as a task: its bytes, then its end, go to the file's queue.
asio::awaitable<void> run_part(PartJob job, runtime::Sender<PartEvent> events) {
  auto end = co_await download_part(std::move(job), events);
  // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
  PartEvent last{.bytes = 0, .end = std::move(end)};
  (void)co_await events.send(std::move(last));
}

Error cannot_write(const std::filesystem::path& path, const Error& why) {
  // This machine's failure, not the server's: the reason must reach the user.
  log().error("{}{:?}: {}", kCannotWrite, path.native(), why.message);
  return why.prefixed(fmt::format("{}{:?}: ", kCannotWrite, path.string()));
}

// The most a file of unknown size may hold: the setting, and what the disk has free.
std::uint64_t unknown_size_limit(const std::filesystem::path& dir, std::uint64_t setting) {
  std::error_code ec;
  const auto space = std::filesystem::space(dir, ec);
  return ec ? setting : std::min<std::uint64_t>(setting, space.available);
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

asio::awaitable<Result<std::string>> download_file(std::string name, std::string url,
                                                   net::HttpClient client,
                                                   std::filesystem::path dir, net::Headers extra,
                                                   runtime::Sender<Progress> progress,
                                                   FileOptions options) {
  auto file_name = get_file_name(url);
  if (!file_name) co_return file_name.error();
  const auto path = dir / *file_name;
  if (!is_valid_utf8(path.native())) {
    co_return make_error(ErrorKind::kBadInput, "the download path is not valid text");
  }
  log().info("start download {} to {:?}", name, path.native());
  const auto saved = co_await runtime::blocking([&] { return read_resume_state(path); });
  const auto expected_size = options.expected_size;

  // A second round only when the first showed that it cannot go on as planned: the server's copy
  // changed under a continued download, or the server does not serve ranges. Then everything is
  // fetched again, the second time as one stream.
  bool may_resume = true;
  bool one_stream = false;
  for (int round = 1; round <= 2; ++round) {
    std::uint64_t total = 0;
    std::string validator;
    for (int failures = 0;;) {
      auto probe = co_await client.get(url, extra);
      if (probe) {
        if (!probe->is_success()) co_return download_error();
        auto size = announced_size(*probe);
        if (!size) co_return size.error();
        total = *size;
        if (expected_size > 0 && total > 0 && total != expected_size) {
          log().error("{} announces {} bytes, expected {}", url, total, expected_size);
          co_return make_error(ErrorKind::kServerAnswer,
                               fmt::format("the server announces {} bytes for {}, expected {}",
                                           total, name, expected_size));
        }
        // Without a length from the server the expected size still bounds every part.
        if (total == 0) total = expected_size;
        validator = validator_of(*probe);
        break;  // the probe's body is never read
      }
      log().debug("get total size error {}, retries: {}", url, ++failures);
      if (failures >= kProbeAttempts) co_return download_error();
    }

    const Plan plan =
        one_stream ? Plan{.total = total, .parts = 1, .part_size = total} : plan_parts(total);
    const auto points = may_resume
                            ? resume_points(saved, url, plan, validator, options.verified, path)
                            : std::nullopt;
    std::optional<UniqueFd> opened;
    if (points) opened = open_existing(path);
    const bool resumed = opened.has_value();
    if (!opened) {
      if (saved && may_resume)
        log().info("{} starts over: the earlier download does not fit", name);
      forget_resume_state(path);
      auto created = create_target(path);
      if (!created) co_return cannot_write(path, created.error());
      opened = std::move(*created);
    }
    auto file = std::make_shared<const UniqueFd>(std::move(*opened));
    const auto ranges = plan.ranges();
    if (!resumed && plan.parts > 1) {
      // Parts fill the file at several places at once. Space reserved up front spares the file
      // system allocating page by page (an eighth of the system time on ext4), and a disk that
      // is too small says so before anything is fetched.
      if (auto reserved = platform::reserve_file_space(file->get(), total); !reserved) {
        co_return cannot_write(path, reserved.error());
      }
    }

    auto shared = std::make_shared<Shared>(plan.parts);
    std::uint64_t received = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto start = resumed ? (*points)[i] : ranges[i].first;
      shared->next[i].store(start);
      received += start - ranges[i].first;
    }
    if (resumed) log().info("continue download {} from {} of {} bytes", name, received, total);

    const auto ex = co_await asio::this_coro::executor;
    // Without a validator a continued file could mix two copies: it is recorded only when the
    // digest will judge it.
    std::shared_ptr<Recorder> recorder;
    if ((!validator.empty() || options.verified) && total > 0) {
      recorder = std::make_shared<Recorder>(
          path, ResumeState{.url = url, .size = total, .validator = validator, .next = {}}, file,
          shared);
      co_await runtime::blocking([&] { recorder->record(); });
    }
    const auto close_recorder = [&](bool keep) -> asio::awaitable<void> {
      if (recorder) co_await runtime::blocking([&] { recorder->close(keep); });
    };
    const std::uint64_t reused = received;
    if (received > 0) {
      // Named first: GCC 12 mishandles a temporary passed into a coroutine call.
      Progress first{name, received, reused};
      if (auto sent = co_await progress.send(std::move(first)); !sent) {
        co_await close_recorder(true);
        co_return sent.error();
      }
    }

    const std::uint64_t limit =
        total == 0 ? unknown_size_limit(dir, options.unknown_size_limit) : total;
    std::vector<PartJob> jobs;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto start = shared->next[i].load();
      if (total > 0 && start > ranges[i].last) continue;  // done by an earlier download
      jobs.push_back({.client = client,
                      .shared = shared,
                      .index = i,
                      .start = start,
                      .if_range = resumed ? validator : std::string(),
                      .file = file,
                      .url = url,
                      .extra = extra,
                      .range = ranges[i],
                      .whole_file = plan.parts == 1,
                      .open_ended = total == 0,
                      .limit = limit});
    }
    log().debug("{} total_size is: {}, parts is: {}, part_size is: {}", url, plan.total, plan.parts,
                plan.part_size);
    // The parts, and the recorder, are tasks of this round: a part that fails stops the others,
    // and all of them are joined before the round ends, however it ends.
    runtime::TaskScope scope(runtime::context_of(ex));
    auto [events_tx, events_rx] = runtime::make_channel<PartEvent>();
    std::optional<runtime::Receiver<PartEvent>> events(std::move(events_rx));
    const std::size_t part_count = jobs.size();
    for (auto& job : jobs)
      scope.spawn(run_part(std::move(job), events_tx));
    { const auto dropped = std::move(events_tx); }
    if (recorder) scope.spawn(record_progress(recorder));
    // Until the parts are joined, a cancelled download must still get there: nothing may throw.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<Error> progress_failed;
    Result<std::vector<PartEnd>> ends = std::vector<PartEnd>();
    for (std::size_t ended = 0; ended < part_count;) {
      // Asked to stop before this wait began: the wait would not hear of it.
      if ((co_await asio::this_coro::cancellation_state).cancelled() !=
          asio::cancellation_type::none) {
        break;
      }
      auto event = co_await events->recv();
      if (!event) break;  // cancelled while waiting
      received += event->bytes;
      if (event->end) {
        ++ended;
        if (!*event->end && ends) {
          ends = event->end->error();
          shared->stopped = true;
          scope.cancel();
        } else if (*event->end && ends) {
          ends->push_back(**event->end);
        }
      }
      if (event->bytes == 0 || progress_failed) continue;
      Progress now{name, received, reused};
      if (auto sent = co_await progress.send(std::move(now)); !sent) {
        // Nobody listens any more: the parts stop, and are still waited for.
        progress_failed = sent.error();
        shared->stopped = true;
        scope.cancel();
      }
    }
    const bool cancelled =
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    // A part waiting to report to a queue nobody reads any more is let go.
    events.reset();
    scope.cancel();
    co_await scope.join();
    if (cancelled) {
      co_await close_recorder(true);
      co_await asio::this_coro::throw_if_cancelled(true);
      co_return make_error(ErrorKind::kCancelled, "cancelled");
    }
    co_await asio::this_coro::throw_if_cancelled(true);
    const auto ended = [&](PartEnd end) {
      return ends && std::find(ends->begin(), ends->end(), end) != ends->end();
    };
    if (shared->changed || ended(PartEnd::kRangesIgnored)) {
      co_await close_recorder(false);
      if (round == 2) co_return download_error();
      may_resume = false;
      if (ended(PartEnd::kRangesIgnored)) one_stream = true;
      continue;
    }
    // Only the feed's size makes extra bytes a fault: without one, the server's length is all
    // there is to go by, and the digest check judges what was kept.
    const bool overrun = shared->overrun.load() && expected_size > 0;
    const bool complete = ends && !overrun && !progress_failed &&
                          std::all_of(ends->begin(), ends->end(),
                                      [](PartEnd e) { return e == PartEnd::kComplete; }) &&
                          (total == 0 || received == total);
    // What a short download wrote is kept for the next attempt; a whole or spoilt one needs no
    // record.
    co_await close_recorder(!complete && !overrun);
    if (progress_failed) co_return *progress_failed;
    if (!ends) {
      // A file of unknown size cannot be continued: nothing of it is kept.
      if (total == 0) co_await runtime::blocking([&] { remove_file(path); });
      if (ends.error().is_local()) co_return cannot_write(path, ends.error());
      co_return ends.error();
    }
    if (overrun) {
      co_return make_error(
          ErrorKind::kServerAnswer,
          fmt::format("the server sent more than the {} bytes of {}", total, name));
    }
    // A file that came out short must not pass as downloaded: with an empty expected digest
    // nothing later would notice.
    if (!complete) {
      if (total == 0) co_await runtime::blocking([&] { remove_file(path); });
      co_return download_error();
    }
    co_return path.string();
  }
  co_return download_error();
}

}  // namespace orbinet::download
