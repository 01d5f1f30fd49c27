#include "download/download_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "download/file_name.h"
#include "download/plan.h"
#include "download/resume.h"
#include "platform/file_space.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"

namespace orbinet::download {
namespace {

constexpr int kProbeAttempts = 3;
constexpr std::uint32_t kPartAttempts = 3;

spdlog::logger& log() {
  return logger(target::kDownload);
}

Error download_error() {
  return make_error("download error");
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
  if (value < 0) return download_error();
  return static_cast<std::uint64_t>(value);
}

// Only the bytes that were asked for may be written: a server that ignores Range, or answers
// with an error page, must not overwrite good bytes.
Result<void> check_part_answer(const net::Response& response, std::uint64_t offset,
                               bool whole_file) {
  if (response.status() == 206) {
    const auto range = response.header("content-range").value_or("");
    std::uint64_t first = 0;
    const std::string_view prefix = "bytes ";
    if (range.starts_with(prefix)) {
      const auto* begin = range.data() + prefix.size();
      const auto [ptr, ec] = std::from_chars(begin, range.data() + range.size(), first);
      if (ec == std::errc() && ptr != begin && *ptr == '-' && first == offset) return {};
    }
    return make_error("the answer's Content-Range \"" + range + "\" does not start at " +
                      std::to_string(offset));
  }
  if (response.status() == 200 && offset == 0 && whole_file) return {};
  return make_error("unexpected answer to a range request: status " +
                    std::to_string(response.status()));
}

Result<void> write_at(int fd, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// What the server says identifies this copy of the file, good for If-Range: a strong ETag, else
// the Last-Modified date. A weak ETag may not be used there.
std::string validator_of(const net::Response& response) {
  if (auto etag = response.header("etag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return *etag;
  }
  return response.header("last-modified").value_or("");
}

// Shared by the parts of one file and whoever records their progress.
struct Shared {
  explicit Shared(std::size_t parts) : next(parts) {}
  // Per part, the next byte it needs; stored only after the bytes before it are written.
  std::vector<std::atomic<std::uint64_t>> next;
  // Set by a part that got more bytes than its range holds.
  std::atomic<bool> overrun{false};
  // Set when the server answered If-Range with the whole file: its copy changed, and what is
  // written belongs to the old one.
  std::atomic<bool> changed{false};
};

struct PartJob {
  net::HttpClient client;
  std::shared_ptr<Shared> shared;
  std::size_t index = 0;
  std::uint64_t start = 0;  // where the part continues: its first byte unless resumed
  std::string if_range;     // sent with every request when continuing an earlier download
  std::shared_ptr<const UniqueFd> file;
  std::string url;
  net::Headers extra;
  Range range;
  bool whole_file = false;  // the part covers the whole file (or its size is unknown)
  bool open_ended = false;  // no known end: take everything the server sends
};

// One ranged request after another until the part's bytes are all written, resuming at the
// offset reached; three attempts in all. Ends without error also when they run out: the
// caller judges the file as a whole.
asio::awaitable<Result<void>> download_part(PartJob job, runtime::Sender<std::uint64_t> bytes) {
  const auto& [first, last] = job.range;
  log().debug("start download {} part: {} {}", job.url, first, last);
  std::uint64_t offset = job.start;
  std::uint32_t retries = 0;
  std::string buffer;  // each piece's memory goes back to the transfer to be filled again
  auto& overrun = job.shared->overrun;
  while (retries < kPartAttempts && !job.shared->changed.load()) {
    net::Headers headers = {{"Range", range_header(offset, last)}};
    if (!job.if_range.empty()) headers.emplace_back("If-Range", job.if_range);
    headers.insert(headers.end(), job.extra.begin(), job.extra.end());
    auto response = co_await job.client.get(job.url, std::move(headers));
    if (!response) {
      ++retries;
      continue;
    }
    if (!job.if_range.empty() && response->status() == 200) {
      log().info("{} changed on the server since the earlier download", job.url);
      job.shared->changed.store(true);
      break;
    }
    if (auto ok = check_part_answer(*response, offset, job.whole_file); !ok) {
      ++retries;
      log().info("part retries {}, offset {}, download error: {}", retries, offset,
                 ok.error().message);
      continue;
    }
    bool complete = false;
    while (!complete && !job.shared->changed.load()) {
      auto chunk = co_await response->next_chunk(std::exchange(buffer, {}));
      if (!chunk) {
        ++retries;
        log().info("part retries {}, offset {}, download error: {}", retries, offset,
                   chunk.error().message);
        break;
      }
      if (!*chunk) {
        complete = true;
        break;
      }
      std::string_view data = **chunk;
      if (!job.open_ended && data.size() > last + 1 - offset) {
        // A body longer than its range is cut at the range's end, and is not the file asked for.
        data = data.substr(0, static_cast<std::size_t>(last + 1 - offset));
        overrun.store(true);
        log().info("{} sent more than the bytes {}-{}", job.url, first, last);
      }
      if (auto written = write_at(job.file->get(), data, offset); !written) co_return written;
      offset += data.size();
      job.shared->next[job.index].store(offset, std::memory_order_release);
      if (auto sent = co_await bytes.send(data.size()); !sent) co_return sent;
      buffer = std::move(**chunk);
      complete = overrun.load() || (!job.open_ended && offset > last);
    }
    if (complete || job.shared->changed.load()) break;
  }
  log().debug("end download {} part: {}-{}", job.url, first, last);
  co_return Result<void>{};
}

// The target file, new and empty. A link in its place is replaced, never written through: it
// could point anywhere.
Result<UniqueFd> create_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec) && ::unlink(path.c_str()) != 0) return errno_error();
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return errno_error();
  return fd;
}

// The file of an earlier download, continued where it stopped; never through a link either.
Result<UniqueFd> open_existing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno_error();
  return fd;
}

// Where each part continues, when the state recorded by an earlier download is about this very
// copy of the file (same address, size and validator) and fits the file on disk.
std::optional<std::vector<std::uint64_t>> resume_points(const std::optional<ResumeState>& saved,
                                                        const std::string& url, const Plan& plan,
                                                        const std::string& validator,
                                                        const std::filesystem::path& path) {
  if (!saved || validator.empty() || plan.total == 0 || saved->url != url ||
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

// Records how far the parts have come, now and then, so that a kill or a lost connection costs
// at most what came in since. Bytes are flushed before they are claimed.
class Recorder {
 public:
  Recorder(std::filesystem::path path, ResumeState state, std::shared_ptr<const UniqueFd> file,
           std::shared_ptr<Shared> shared)
      : path_(std::move(path)),
        state_(std::move(state)),
        file_(std::move(file)),
        shared_(std::move(shared)) {}

  void record() {
    const std::lock_guard lock(mutex_);
    if (!closed_) save();
  }
  // With `keep` the last progress stays for the next attempt; otherwise the state goes.
  void close(bool keep) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (keep) {
      save();
    } else {
      forget_resume_state(path_);
    }
  }
  bool closed() {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void save() {
    std::vector<std::uint64_t> next;
    for (const auto& n : shared_->next)
      next.push_back(n.load(std::memory_order_acquire));
    if (saved_ && next == state_.next) return;
    if (::fdatasync(file_->get()) != 0) return;
    state_.next = std::move(next);
    saved_ = static_cast<bool>(write_resume_state(path_, state_));
  }

  std::mutex mutex_;
  std::filesystem::path path_;
  ResumeState state_;
  std::shared_ptr<const UniqueFd> file_;
  std::shared_ptr<Shared> shared_;
  bool saved_ = false;
  bool closed_ = false;
};

// A flush costs a disk round trip: twice a second is plenty.
constexpr std::chrono::milliseconds kRecordEvery{500};
constexpr std::chrono::milliseconds kRecordTick{100};

asio::awaitable<void> record_progress(std::shared_ptr<Recorder> recorder) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_after(kRecordTick);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (recorder->closed()) co_return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kRecordEvery) continue;
    last = now;
    co_await runtime::blocking([&recorder] { recorder->record(); });
  }
}

asio::awaitable<Result<void>> download_parts(std::string url, net::Headers extra,
                                             std::shared_ptr<const UniqueFd> file, Plan plan,
                                             std::shared_ptr<Shared> shared, std::string if_range,
                                             net::HttpClient client,
                                             runtime::Sender<std::uint64_t> bytes) {
  log().debug("{} total_size is: {}, parts is: {}, part_size is: {}", url, plan.total, plan.parts,
              plan.part_size);
  const auto ex = co_await asio::this_coro::executor;
  std::vector<runtime::Task<Result<void>>> parts;
  const auto ranges = plan.ranges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto start = shared->next[i].load();
    if (plan.total > 0 && start > ranges[i].last) continue;  // done by an earlier download
    PartJob job{.client = client,
                .shared = shared,
                .index = i,
                .start = start,
                .if_range = if_range,
                .file = file,
                .url = url,
                .extra = extra,
                .range = ranges[i],
                .whole_file = plan.parts == 1,
                .open_ended = plan.total == 0};
    parts.push_back(runtime::spawn(ex, download_part(std::move(job), bytes)));
  }
  std::optional<Error> failed;
  for (auto& part : parts) {
    // One that escaped as an exception ends the file; a part's own error (a write that failed,
    // the disk full) says why the file came out short.
    auto joined = co_await part.join();
    if (!joined) co_return joined.error();
    if (!*joined && !failed) failed = joined->error();
  }
  if (failed) co_return *failed;
  co_return Result<void>{};
}

Error cannot_write(const std::filesystem::path& path, const Error& why) {
  // This machine's failure, not the server's: the reason must reach the user.
  log().error("{}{:?}: {}", kCannotWrite, path.native(), why.message);
  return make_error(fmt::format("{}{:?}: {}", kCannotWrite, path.string(), why.message));
}

}  // namespace

asio::awaitable<Result<std::string>> download_file(std::string name, std::string url,
                                                   net::HttpClient client,
                                                   std::filesystem::path dir, net::Headers extra,
                                                   runtime::Sender<Progress> progress,
                                                   std::uint64_t expected_size) {
  auto file_name = get_file_name(url);
  if (!file_name) co_return file_name.error();
  const auto path = dir / *file_name;
  if (!is_valid_utf8(path.native())) co_return make_error("the download path is not valid text");
  log().info("start download {} to {:?}", name, path.native());
  const auto saved = read_resume_state(path);

  // A second round only when the server's copy turned out to have changed under a continued
  // download: then everything is fetched again.
  for (bool may_resume = true;; may_resume = false) {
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
          co_return make_error(fmt::format("the server announces {} bytes for {}, expected {}",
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

    const Plan plan = plan_parts(total);
    const auto points =
        may_resume ? resume_points(saved, url, plan, validator, path) : std::nullopt;
    if (!points) {
      if (saved && may_resume)
        log().info("{} starts over: the earlier download does not fit", name);
      forget_resume_state(path);
    }
    auto opened = points ? open_existing(path) : create_target(path);
    if (!opened) co_return cannot_write(path, opened.error());
    auto file = std::make_shared<const UniqueFd>(std::move(*opened));
    if (!points && plan.parts > 1) {
      // Parts fill the file at several places at once. Space reserved up front spares the file
      // system allocating page by page (an eighth of the system time on ext4), and a disk that
      // is too small says so before anything is fetched.
      if (auto reserved = platform::reserve_file_space(file->get(), total); !reserved) {
        co_return cannot_write(path, reserved.error());
      }
    }

    auto shared = std::make_shared<Shared>(plan.parts);
    std::uint64_t received = 0;
    const auto ranges = plan.ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto start = points ? (*points)[i] : ranges[i].first;
      shared->next[i].store(start);
      received += start - ranges[i].first;
    }
    if (points) log().info("continue download {} from {} of {} bytes", name, received, total);

    const auto ex = co_await asio::this_coro::executor;
    // Without a validator a continued file could mix two copies: nothing is recorded then.
    std::shared_ptr<Recorder> recorder;
    if (!validator.empty() && total > 0) {
      recorder = std::make_shared<Recorder>(
          path, ResumeState{.url = url, .size = total, .validator = validator, .next = {}}, file,
          shared);
      recorder->record();
      runtime::spawn_detached(ex, record_progress(recorder), "recording download progress");
    }
    if (received > 0) {
      if (auto sent = co_await progress.send({name, received}); !sent) {
        if (recorder) recorder->close(true);
        co_return sent.error();
      }
    }

    auto [bytes_tx, bytes_rx] = runtime::make_channel<std::uint64_t>();
    auto file_task = runtime::spawn(
        ex, download_parts(url, extra, file, plan, shared, points ? validator : std::string(),
                           client, std::move(bytes_tx)));
    while (auto n = co_await bytes_rx.recv()) {
      received += *n;
      if (auto sent = co_await progress.send({name, received}); !sent) {
        if (recorder) recorder->close(true);
        co_return sent.error();
      }
    }
    auto joined = co_await file_task.join();
    if (shared->changed.load()) {
      if (recorder) recorder->close(false);
      continue;
    }
    // Only the feed's size makes extra bytes a fault: without one, the server's length is all
    // there is to go by, and the digest check judges what was kept.
    const bool overrun = shared->overrun.load() && expected_size > 0;
    const bool complete = joined && *joined && !overrun && (total == 0 || received >= total);
    // What a short download wrote is kept for the next attempt; a whole or spoilt one needs no
    // record.
    if (recorder) recorder->close(!complete && !overrun);
    if (!joined) co_return joined.error();
    if (!*joined) co_return cannot_write(path, joined->error());
    if (overrun) {
      co_return make_error(
          fmt::format("the server sent more than the {} bytes of {}", total, name));
    }
    // A file that came out short must not pass as downloaded: with an empty expected digest
    // nothing later would notice.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || !complete) co_return download_error();
    co_return path.string();
  }
}

}  // namespace orbinet::download
