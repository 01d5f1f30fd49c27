#include "download/download_file.h"

#include <algorithm>
#include <cerrno>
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
#include "core/redact.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "download/digest_follower.h"
#include "download/file_name.h"
#include "download/lead.h"
#include "download/part.h"
#include "download/plan.h"
#include "download/recorder.h"
#include "download/resume.h"
#include "platform/file_space.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "runtime/task_group.h"

namespace orbinet::download {
namespace {

spdlog::logger& log() {
  return logger(target::kDownload);
}

Error download_error() {
  return make_error(ErrorKind::kNetwork, "download error");
}

// The target file, new and empty. Whatever is at its place goes first, and the file is made
// anew: a symbolic or hard link there could make the download write into any other file. Open
// for reading too: the digest reads back what it did not see arrive.
Result<UniqueFd> create_target(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return errno_error();
  return fd;
}

// The file of an earlier download, continued where it stopped: only a plain file of its own,
// never through a link of either kind.
std::optional<UniqueFd> open_existing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return std::nullopt;
  }
  return fd;
}

// Where each part continues, when the state an earlier download recorded is about this address
// and size (the feed's, when it gives one), has a validator or a digest to judge it, and fits
// the file on disk. Whether the server still holds that copy its first answer tells.
std::optional<std::vector<std::uint64_t>> resume_points(const ResumeState& saved,
                                                        const std::string& url, const Plan& plan,
                                                        bool verified,
                                                        const std::filesystem::path& path) {
  if ((saved.validator.empty() && !verified) || plan.total == 0 ||
      redact_address(saved.url) != redact_address(url) || saved.size != plan.total) {
    return std::nullopt;
  }
  const auto ranges = plan.ranges();
  if (saved.next.size() != ranges.size()) return std::nullopt;
  std::uint64_t furthest = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto next = saved.next[i];
    if (next < ranges[i].first || next > ranges[i].last + 1) return std::nullopt;
    furthest = std::max(furthest, next);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < furthest) {
    return std::nullopt;
  }
  return saved.next;
}

// An earlier download to continue: its plan, where each part goes on, and its file.
struct Continued {
  Plan plan;
  std::vector<std::uint64_t> next;
  UniqueFd file;
};

std::optional<Continued> continued(const std::optional<ResumeState>& saved, const std::string& url,
                                   std::uint64_t expected, bool one_stream, bool verified,
                                   const std::filesystem::path& path) {
  if (!saved || (expected > 0 && saved->size != expected)) return std::nullopt;
  const Plan plan = one_stream ? one_part(saved->size) : plan_parts(saved->size);
  auto next = resume_points(*saved, url, plan, verified, path);
  if (!next) return std::nullopt;
  auto file = open_existing(path);
  if (!file) return std::nullopt;
  return Continued{.plan = plan, .next = std::move(*next), .file = std::move(*file)};
}

// The first request of a round: where a continued file goes on (its first unfinished part, or
// its last byte to learn that the copy is the same), else the first part of a file in parts,
// else the whole file with a plain GET: a shared cache keeps whole answers, not ranges.
LeadRequest lead_request(const std::optional<Continued>& resume, const std::string& validator,
                         const Plan& plan) {
  if (resume) {
    const auto ranges = resume->plan.ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (resume->next[i] <= ranges[i].last) {
        return {.range = Range{resume->next[i], ranges[i].last}, .if_range = validator};
      }
    }
    const auto last = resume->plan.total - 1;
    return {.range = Range{last, last}, .if_range = validator};
  }
  if (plan.total == 0 || plan.parts == 1) return {};
  return {.range = plan.ranges().front(), .if_range = {}};
}

// One part as a task: its bytes, then its end, go to the file's queue.
asio::awaitable<void> run_part(PartJob job, runtime::Sender<PartEvent> events) {
  auto end = co_await download_part(std::move(job), events);
  // Named, not a temporary: GCC 12 may destroy temporaries of a co_await expression early.
  PartEvent last{.bytes = 0, .end = std::move(end), .validator = std::nullopt};
  (void)co_await events.send(std::move(last));
}

// The first part of a file whose other parts were asked for at once: its request learns the
// server's size and copy, and its answer is read on as the part. A whole file where its range
// was asked for means no ranges: the round goes again as one stream.
asio::awaitable<void> run_lead_part(PartJob job, std::string name, std::uint64_t expected,
                                    runtime::Sender<PartEvent> events) {
  const LeadRequest request{.range = job.range, .if_range = {}};
  auto lead = co_await request_lead(job.client, name, job.url, job.extra, request, expected);
  std::optional<Result<PartEnd>> end;
  if (!lead) {
    end = lead.error();
  } else if (lead->whole) {
    log().info("{} answers a range with the whole file: it does not serve ranges", job.url);
    job.shared->ranges_ignored = true;
    end = PartEnd::kRangesIgnored;
  }
  if (end) {
    PartEvent last{.bytes = 0, .end = std::move(end), .validator = std::nullopt};
    (void)co_await events.send(std::move(last));
    co_return;
  }
  PartEvent answered{.bytes = 0, .end = std::nullopt, .validator = lead->validator};
  if (!co_await events.send(std::move(answered))) co_return;
  job.answer.emplace(std::move(lead->response));
  co_await run_part(std::move(job), std::move(events));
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

Error cannot_read(const std::filesystem::path& path, const Error& why) {
  log().error("cannot read {:?}: {}", path.native(), why.message);
  return why.prefixed(fmt::format("cannot read {:?}: ", path.string()));
}

// Stops a round's digest however the round ends.
struct DigestStop {
  explicit DigestStop(std::shared_ptr<DigestFollower> f) : follower(std::move(f)) {}
  std::shared_ptr<DigestFollower> follower;
  DigestStop(const DigestStop&) = delete;
  DigestStop& operator=(const DigestStop&) = delete;
  ~DigestStop() {
    if (follower) follower->close();
  }
};

void remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A file's download, in rounds. A round starts with the first request (fresh, or resuming from
// where an earlier download stopped), runs the parts it plans and ends in one of these:
enum class Outcome {
  kComplete,   // every byte is there
  kRestart,    // the server's copy changed under a continued download: all of it again
  kOneStream,  // the server answered a range with the whole file: all of it again, one stream
  kFailed,     // given up; what was written is kept when it can be continued by a later attempt
};
// Waits the server asks for, and the attempts of each request, are the requests' own (lead.cpp,
// part.cpp): a round sees only how they ended.

struct RoundEnd {
  Outcome outcome = Outcome::kFailed;
  Result<DownloadedFile> file = download_error();
};

// How a round may begin: from an earlier download's file or not, in parts or as one stream.
struct Mode {
  bool may_resume = true;
  bool one_stream = false;
};

// What the first request of a round settled: the earlier file continued (if it was), the answer
// to read on, and the plan of the parts. No answer: the file's size is the feed's, and its parts
// are all asked for at once, the first one's request learning the rest.
struct Start {
  std::optional<Continued> resume;
  std::optional<Lead> lead;
  std::uint64_t total = 0;
  Plan plan;
};

class FileDownload {
 public:
  FileDownload(std::string name, std::string url, net::HttpClient client, std::filesystem::path dir,
               std::filesystem::path path, net::Headers extra, runtime::Sender<Progress> progress,
               FileOptions options, std::optional<ResumeState> saved)
      : name_(std::move(name)),
        url_(std::move(url)),
        client_(std::move(client)),
        dir_(std::move(dir)),
        path_(std::move(path)),
        extra_(std::move(extra)),
        progress_(std::move(progress)),
        options_(options),
        saved_(std::move(saved)) {}

  // A second round only when the first showed that it cannot go on as planned; the second is
  // always the last.
  asio::awaitable<Result<DownloadedFile>> run() {
    Mode mode;
    for (int round = 1; round <= 2; ++round) {
      auto start = co_await first_request(mode);
      if (!start) co_return start.error();
      auto end = co_await run_round(std::move(*start));
      switch (end.outcome) {
        case Outcome::kComplete:
        case Outcome::kFailed:
          co_return std::move(end.file);
        case Outcome::kRestart:
          mode.may_resume = false;
          break;
        case Outcome::kOneStream:
          mode = {.may_resume = false, .one_stream = true};
          break;
      }
    }
    co_return download_error();
  }

 private:
  // The first request is for the first bytes the file needs, and learns the server's size and
  // copy on the way; its answer is read on as that part.
  asio::awaitable<Result<Start>> first_request(Mode& mode) {
    const auto expected = options_.expected_size;
    std::optional<Continued> resume;
    std::optional<Lead> lead;
    for (;;) {
      resume = mode.may_resume
                   ? continued(saved_, url_, expected, mode.one_stream, options_.verified, path_)
                   : std::nullopt;
      // A fresh file in parts whose size the feed gives: its parts need not wait a round trip
      // for the first one's answer.
      if (!resume && !mode.one_stream && plan_parts(expected).parts > 1) {
        if (saved_ && mode.may_resume) {
          log().info("{} starts over: the earlier download does not fit", name_);
        }
        co_return Start{.resume = std::nullopt,
                        .lead = std::nullopt,
                        .total = expected,
                        .plan = plan_parts(expected)};
      }
      const std::uint64_t planned = resume ? resume->plan.total : expected;
      const Plan plan = mode.one_stream ? one_part(planned) : plan_parts(planned);
      const std::string if_range = resume ? saved_->validator : std::string();
      auto answer = co_await request_lead(client_, name_, url_, extra_,
                                          lead_request(resume, if_range, plan), expected);
      if (!answer) co_return answer.error();
      lead.emplace(std::move(*answer));
      if (!resume || lead->whole ||
          (lead->validator == saved_->validator &&
           (lead->total == 0 || lead->total == saved_->size))) {
        break;
      }
      // Another copy, though the server kept to the range: its bytes do not belong after ours.
      log().info("{} starts over: the server's copy is not the one continued", name_);
      mode.may_resume = false;
    }
    const bool asked_range = resume || expected > 0;
    const bool changed = resume && lead->whole;
    if (changed) {
      // If-Range found another copy (or no ranges): the answer is all of the new one.
      log().info("{} changed on the server since the earlier download", url_);
      resume.reset();
    } else if (!resume && saved_ && mode.may_resume) {
      log().info("{} starts over: the earlier download does not fit", name_);
    }
    const std::uint64_t total = resume ? resume->plan.total : lead->total ? lead->total : expected;
    if (lead->whole && asked_range && !changed && !mode.one_stream && plan_parts(total).parts > 1) {
      log().info("{} answers a range with the whole file: it does not serve ranges", url_);
    }
    // The whole file where a range was asked for: ranges are not served, one stream it is.
    const bool whole_answer = lead->whole && (asked_range || mode.one_stream);
    Plan plan = resume                              ? resume->plan
                : (mode.one_stream || whole_answer) ? one_part(total)
                                                    : plan_parts(total);
    co_return Start{
        .resume = std::move(resume), .lead = std::move(*lead), .total = total, .plan = plan};
  }

  // The file the round writes: the continued one, else a new one, with its space reserved when
  // parts fill it at several places at once.
  Result<std::shared_ptr<const UniqueFd>> open_target(Start& start) const {
    if (start.resume) return std::make_shared<const UniqueFd>(std::move(start.resume->file));
    forget_resume_state(path_);
    auto created = create_target(path_);
    if (!created) return cannot_write(path_, created.error());
    auto file = std::make_shared<const UniqueFd>(std::move(*created));
    if (start.plan.parts > 1) {
      // Space reserved up front spares the file system allocating page by page (an eighth of the
      // system time on ext4), and a disk that is too small says so before any other part is
      // fetched.
      if (auto reserved = platform::reserve_file_space(file->get(), start.total); !reserved) {
        return cannot_write(path_, reserved.error());
      }
    }
    return file;
  }

  asio::awaitable<RoundEnd> run_round(Start start) {
    const auto ex = co_await asio::this_coro::executor;
    auto opened = open_target(start);
    if (!opened) co_return RoundEnd{.outcome = Outcome::kFailed, .file = opened.error()};
    const auto file = std::move(*opened);
    const bool resumed = start.resume.has_value();
    const auto& plan = start.plan;
    const auto total = start.total;
    const auto ranges = plan.ranges();

    auto shared = std::make_shared<Shared>(plan.parts);
    std::uint64_t received = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto from = resumed ? start.resume->next[i] : ranges[i].first;
      shared->next[i].store(from);
      received += from - ranges[i].first;
    }
    if (resumed) log().info("continue download {} from {} of {} bytes", name_, received, total);
    const bool early = !start.lead;
    const std::string validator = resumed ? saved_->validator
                                  : early ? std::string()
                                          : start.lead->validator;

    std::shared_ptr<DigestFollower> digest;
    if (options_.digest != util::DigestKind::kNone) {
      auto& pool = asio::use_service<runtime::BlockingPool>(runtime::context_of(ex)).pool();
      digest = std::make_shared<DigestFollower>(name_, options_.digest, file, ranges, shared,
                                                pool.get_executor());
      // What a continued file holds is hashed while the rest arrives.
      if (received > 0) digest->start();
    }
    // However the round ends, nothing more is hashed for it unless it is finished.
    const DigestStop stop_digest{digest};

    // Without a validator a continued file could mix two copies: it is recorded only when the
    // digest will judge it. With every part asked for at once, the validator is the first
    // part's answer's.
    std::shared_ptr<Recorder> recorder;
    const auto start_recorder = [&](const std::string& with) -> asio::awaitable<void> {
      if ((with.empty() && !options_.verified) || total == 0) co_return;
      recorder = std::make_shared<Recorder>(
          path_, ResumeState{.url = url_, .size = total, .validator = with, .next = {}}, file,
          shared);
      // A fresh file has nothing to keep yet: its first record comes with its first bytes, and
      // the flush stays off the way of the requests.
      if (received > 0) co_await runtime::blocking([&] { recorder->record(); });
    };
    if (!early) co_await start_recorder(validator);
    const auto close_recorder = [&](bool keep) -> asio::awaitable<void> {
      if (recorder) co_await runtime::blocking([&] { recorder->close(keep); });
    };
    const std::uint64_t reused = received;
    if (received > 0) {
      // Named first: GCC 12 mishandles a temporary passed into a coroutine call.
      Progress first{name_, received, reused};
      if (auto sent = co_await progress_.send(std::move(first)); !sent) {
        co_await close_recorder(true);
        co_return RoundEnd{.outcome = Outcome::kFailed, .file = sent.error()};
      }
    }

    // The parts, and the recorder, are tasks of this round: a part that fails stops the others,
    // and all of them are joined before the round ends, however it ends.
    runtime::TaskGroup<PartEvent> parts(runtime::context_of(ex));
    spawn_parts(parts, start, shared, file, digest, validator);
    parts.seal();
    log().debug("{} total_size is: {}, parts is: {}, part_size is: {}", url_, plan.total,
                plan.parts, plan.part_size);
    if (recorder) parts.spawn(record_progress(recorder));
    // Until the parts are joined, a cancelled download must still get there: nothing may throw.
    // The caller's setting (it is the whole task's) comes back after.
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<Error> progress_failed;
    Result<std::vector<PartEnd>> ends = std::vector<PartEnd>();
    while (auto event = co_await parts.next()) {
      if (event->validator && !recorder) {
        co_await start_recorder(*event->validator);
        if (recorder) parts.spawn(record_progress(recorder));
      }
      received += event->bytes;
      if (event->end && !*event->end) {
        ends = event->end->error();
        shared->stopped = true;
        break;
      }
      if (event->end) ends->push_back(**event->end);
      if (event->bytes == 0) continue;
      Progress now{name_, received, reused};
      if (auto sent = co_await progress_.send(std::move(now)); !sent) {
        // Nobody listens any more: the parts stop, and are still waited for.
        progress_failed = sent.error();
        shared->stopped = true;
        break;
      }
    }
    if (co_await parts.finish()) {
      co_await close_recorder(true);
      co_await asio::this_coro::throw_if_cancelled(throws);
      co_return RoundEnd{.outcome = Outcome::kFailed,
                         .file = make_error(ErrorKind::kCancelled, "cancelled")};
    }
    co_await asio::this_coro::throw_if_cancelled(throws);

    const auto ended = [&](PartEnd end) {
      return ends && std::find(ends->begin(), ends->end(), end) != ends->end();
    };
    if (shared->changed || ended(PartEnd::kRangesIgnored)) {
      co_await close_recorder(false);
      co_return RoundEnd{.outcome = ended(PartEnd::kRangesIgnored) ? Outcome::kOneStream
                                                                   : Outcome::kRestart};
    }
    // Only the feed's size makes extra bytes a fault: without one, the server's length is all
    // there is to go by, and the digest check judges what was kept.
    const bool overrun = shared->overrun.load() && options_.expected_size > 0;
    const bool complete = ends && !overrun && !progress_failed &&
                          std::all_of(ends->begin(), ends->end(),
                                      [](PartEnd e) { return e == PartEnd::kComplete; }) &&
                          (total == 0 || received == total);
    // What a short download wrote is kept for the next attempt; a whole or spoilt one needs no
    // record.
    co_await close_recorder(!complete && !overrun);
    if (!complete) {
      auto why =
          co_await short_file(ends, progress_failed, overrun, total, recorder != nullptr, *shared);
      co_return RoundEnd{.outcome = Outcome::kFailed, .file = std::move(why)};
    }
    DownloadedFile done{.path = path_.string(), .digest = {}};
    if (digest) {
      // The file is whole: what the digest has not reached yet is read back now.
      auto computed = co_await runtime::blocking([&] { return digest->finish(received); });
      if (!computed) {
        co_return RoundEnd{.outcome = Outcome::kFailed,
                           .file = cannot_read(path_, computed.error())};
      }
      done.digest = std::move(*computed);
    }
    co_return RoundEnd{.outcome = Outcome::kComplete, .file = std::move(done)};
  }

  void spawn_parts(runtime::TaskGroup<PartEvent>& parts, Start& start,
                   const std::shared_ptr<Shared>& shared,
                   const std::shared_ptr<const UniqueFd>& file,
                   const std::shared_ptr<DigestFollower>& digest, const std::string& validator) {
    const auto& plan = start.plan;
    const auto total = start.total;
    const bool resumed = start.resume.has_value();
    const auto ranges = plan.ranges();
    const std::uint64_t limit =
        total == 0 ? unknown_size_limit(dir_, options_.unknown_size_limit) : total;
    bool lead_taken = false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto from = shared->next[i].load();
      if (total > 0 && from > ranges[i].last) continue;  // done by an earlier download
      PartJob job{.client = client_,
                  .shared = shared,
                  .index = i,
                  .start = from,
                  .if_range = resumed ? validator : std::string(),
                  .file = file,
                  .url = url_,
                  .extra = extra_,
                  .range = ranges[i],
                  .whole_file = plan.parts == 1,
                  .open_ended = total == 0,
                  .limit = limit,
                  .answer = std::nullopt,
                  .answer_runs_on = false,
                  .digest = digest};
      if (!lead_taken && !start.lead) {
        lead_taken = true;
        parts.spawn(run_lead_part(std::move(job), name_, total, parts.sender()));
        continue;
      }
      if (!lead_taken) {
        // The first part still to do is the one the first request asked for.
        job.answer.emplace(std::move(start.lead->response));
        job.answer_runs_on = start.lead->whole && plan.parts > 1;
        lead_taken = true;
      }
      parts.spawn(run_part(std::move(job), parts.sender()));
    }
  }

  // Why a round that did not complete failed. A file without a record (of unknown size, or with
  // nothing to tell its copy by) cannot be continued: nothing of it is kept.
  asio::awaitable<Error> short_file(const Result<std::vector<PartEnd>>& ends,
                                    const std::optional<Error>& progress_failed, bool overrun,
                                    std::uint64_t total, bool recorded, const Shared& shared) {
    if (progress_failed) co_return *progress_failed;
    if (!ends) {
      if (!recorded) co_await runtime::blocking([&] { remove_file(path_); });
      if (ends.error().is_local()) co_return cannot_write(path_, ends.error());
      co_return ends.error();
    }
    if (overrun) {
      co_return make_error(
          ErrorKind::kServerAnswer,
          fmt::format("the server sent more than the {} bytes of {}", total, name_));
    }
    // A file that came out short must not pass as downloaded: with an empty expected digest
    // nothing later would notice.
    if (!recorded) co_await runtime::blocking([&] { remove_file(path_); });
    co_return shared.failure().value_or(download_error());
  }

  std::string name_;
  std::string url_;
  net::HttpClient client_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
  net::Headers extra_;
  runtime::Sender<Progress> progress_;
  FileOptions options_;
  std::optional<ResumeState> saved_;
};

}  // namespace

asio::awaitable<Result<DownloadedFile>> download_file(std::string name, std::string url,
                                                      net::HttpClient client,
                                                      std::filesystem::path dir, net::Headers extra,
                                                      runtime::Sender<Progress> progress,
                                                      FileOptions options) {
  auto file_name = get_file_name(url);
  if (!file_name) co_return file_name.error();
  auto path = dir / *file_name;
  if (!is_valid_utf8(path.native())) {
    co_return make_error(ErrorKind::kBadInput, "the download path is not valid text");
  }
  log().info("start download {} to {:?}", name, path.native());
  auto saved = co_await runtime::blocking([&] { return read_resume_state(path); });
  FileDownload download(std::move(name), std::move(url), std::move(client), std::move(dir),
                        std::move(path), std::move(extra), std::move(progress), options,
                        std::move(saved));
  co_return co_await download.run();
}

}  // namespace orbinet::download
