#include "download/download_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <memory>
#include <optional>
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
#include "download/plan.h"
#include "platform/file_space.h"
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

struct PartJob {
  net::HttpClient client;
  // Set by a part that got more bytes than its range holds.
  std::shared_ptr<std::atomic<bool>> overrun;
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
  std::uint64_t offset = first;
  std::uint32_t retries = 0;
  std::string buffer;  // each piece's memory goes back to the transfer to be filled again
  while (retries < kPartAttempts) {
    net::Headers headers = {{"Range", range_header(offset, last)}};
    headers.insert(headers.end(), job.extra.begin(), job.extra.end());
    auto response = co_await job.client.get(job.url, std::move(headers));
    if (!response) {
      ++retries;
      continue;
    }
    if (auto ok = check_part_answer(*response, offset, job.whole_file); !ok) {
      ++retries;
      log().info("part retries {}, offset {}, download error: {}", retries, offset,
                 ok.error().message);
      continue;
    }
    bool complete = false;
    while (!complete) {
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
        job.overrun->store(true);
        log().info("{} sent more than the bytes {}-{}", job.url, first, last);
      }
      if (auto written = write_at(job.file->get(), data, offset); !written) co_return written;
      offset += data.size();
      if (auto sent = co_await bytes.send(data.size()); !sent) co_return sent;
      buffer = std::move(**chunk);
      complete = job.overrun->load() || (!job.open_ended && offset > last);
    }
    if (complete) break;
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

asio::awaitable<Result<void>> download_parts(std::string url, net::Headers extra,
                                             std::filesystem::path path, net::HttpClient client,
                                             runtime::Sender<std::uint64_t> bytes,
                                             std::uint64_t total,
                                             std::shared_ptr<std::atomic<bool>> overrun) {
  const Plan plan = plan_parts(total);
  log().debug("{} total_size is: {}, parts is: {}, part_size is: {}", url, plan.total, plan.parts,
              plan.part_size);
  auto created = create_target(path);
  if (!created) co_return created.error();
  auto file = std::make_shared<UniqueFd>(std::move(*created));
  if (plan.parts > 1) {
    // Parts fill the file at several places at once. Space reserved up front spares the file
    // system allocating page by page (an eighth of the system time on ext4), and a disk that is
    // too small says so before anything is fetched.
    if (auto reserved = platform::reserve_file_space(file->get(), total); !reserved) {
      co_return reserved.error();
    }
  }

  const auto ex = co_await asio::this_coro::executor;
  std::vector<runtime::Task<Result<void>>> parts;
  for (const Range& range : plan.ranges()) {
    PartJob job{.client = client,
                .overrun = overrun,
                .file = file,
                .url = url,
                .extra = extra,
                .range = range,
                .whole_file = plan.parts == 1,
                .open_ended = total == 0};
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

  std::uint64_t total = 0;
  for (int failures = 0;;) {
    auto probe = co_await client.get(url, extra);
    if (probe) {
      if (!probe->is_success()) co_return download_error();
      auto size = announced_size(*probe);
      if (!size) co_return size.error();
      total = *size;
      if (expected_size > 0 && total > 0 && total != expected_size) {
        log().error("{} announces {} bytes, expected {}", url, total, expected_size);
        co_return make_error(fmt::format("the server announces {} bytes for {}, expected {}", total,
                                         name, expected_size));
      }
      // Without a length from the server the expected size still bounds every part.
      if (total == 0) total = expected_size;
      break;  // the probe's body is never read
    }
    log().debug("get total size error {}, retries: {}", url, ++failures);
    if (failures >= kProbeAttempts) co_return download_error();
  }

  auto [bytes_tx, bytes_rx] = runtime::make_channel<std::uint64_t>();
  auto overrun = std::make_shared<std::atomic<bool>>(false);
  auto file_task =
      runtime::spawn(co_await asio::this_coro::executor,
                     download_parts(url, extra, path, client, std::move(bytes_tx), total, overrun));
  std::uint64_t received = 0;
  while (auto n = co_await bytes_rx.recv()) {
    received += *n;
    if (auto sent = co_await progress.send({name, received}); !sent) co_return sent.error();
  }
  auto joined = co_await file_task.join();
  if (!joined) co_return joined.error();
  if (!*joined) {
    // This machine's failure, not the server's: the reason must reach the user.
    log().error("{}{:?}: {}", kCannotWrite, path.native(), joined->error().message);
    co_return make_error(
        fmt::format("{}{:?}: {}", kCannotWrite, path.string(), joined->error().message));
  }
  // Only the feed's size makes extra bytes a fault: without one, the server's length is all
  // there is to go by, and the digest check judges what was kept.
  if (overrun->load() && expected_size > 0) {
    co_return make_error(fmt::format("the server sent more than the {} bytes of {}", total, name));
  }

  // A file that came out short must not pass as downloaded: with an empty expected digest
  // nothing later would notice.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || (total > 0 && received < total)) {
    co_return download_error();
  }
  co_return path.string();
}

}  // namespace orbinet::download
