#include "download/download_file.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "download/digest_follower.h"
#include "download/earlier_download.h"
#include "download/file_name.h"
#include "download/lead.h"
#include "download/part.h"
#include "download/plan.h"
#include "download/recorder.h"
#include "download/resume.h"
#include "platform/file_io.h"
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
  if (auto removed = platform::remove_file(path); !removed) return removed.error();
  return platform::create_new_file(path, {.mode = 0644, .readable = true});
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
  std::optional<EarlierDownload> resume;
  std::optional<Lead> lead;
  std::uint64_t total = 0;
  Plan plan;
};

// What one round holds while its parts run.
struct RoundState {
  std::shared_ptr<const UniqueFd> file;
  std::shared_ptr<PartsState> shared;
  std::uint64_t received = 0;  // bytes of the file in place, continued ones included
  std::uint64_t reused = 0;    // of those, the ones an earlier download left
  std::string validator;       // sent with the parts' requests when continuing
  std::shared_ptr<DigestFollower> digest;
  std::shared_ptr<Recorder> recorder;
};

// What the parts' events came to: how each ended (or why one stopped all), and whether the
// progress could still be told.
struct Collected {
  Result<std::vector<PartEnd>> ends = std::vector<PartEnd>();
  std::optional<Error> progress_failed;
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
    std::optional<EarlierDownload> resume;
    std::optional<Lead> lead;
    for (;;) {
      resume = mode.may_resume ? earlier_download(saved_, url_, expected, mode.one_stream,
                                                  options_.verified, path_)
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

  // Where the round's parts begin (an earlier download's points, else their ranges' starts),
  // what is there already, the validator the parts send, and the digest that follows the file.
  Result<RoundState> begin_round(Start& start, const asio::any_io_executor& ex) const {
    auto opened = open_target(start);
    if (!opened) return opened.error();
    RoundState round{.file = std::move(*opened),
                     .shared = std::make_shared<PartsState>(start.plan.parts)};
    const bool resumed = start.resume.has_value();
    const auto ranges = start.plan.ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto from = resumed ? start.resume->next[i] : ranges[i].first;
      round.shared->next[i].store(from);
      round.received += from - ranges[i].first;
    }
    round.reused = round.received;
    if (resumed) {
      log().info("continue download {} from {} of {} bytes", name_, round.received, start.total);
    }
    round.validator = resumed      ? saved_->validator
                      : start.lead ? start.lead->validator
                                   : std::string();
    if (options_.digest != util::DigestKind::kNone) {
      auto& pool = asio::use_service<runtime::BlockingPool>(runtime::context_of(ex)).pool();
      round.digest = std::make_shared<DigestFollower>(name_, options_.digest, round.file, ranges,
                                                      round.shared, pool.get_executor());
      // What a continued file holds is hashed while the rest arrives.
      if (round.received > 0) round.digest->start();
    }
    return round;
  }

  // Without a validator a continued file could mix two copies: it is recorded only when the
  // digest will judge it. With every part asked for at once, the validator is the first part's
  // answer's.
  asio::awaitable<void> start_recorder(RoundState& round, std::uint64_t total,
                                       const std::string& with) const {
    if ((with.empty() && !options_.verified) || total == 0) co_return;
    round.recorder = std::make_shared<Recorder>(
        path_, ResumeState{.url = url_, .size = total, .validator = with, .next = {}}, round.file,
        round.shared);
    // A fresh file has nothing to keep yet: its first record comes with its first bytes, and the
    // flush stays off the way of the requests.
    if (round.received > 0) co_await runtime::blocking([&] { round.recorder->record(); });
  }

  static asio::awaitable<void> close_recorder(const RoundState& round, bool keep) {
    if (round.recorder) co_await runtime::blocking([&] { round.recorder->close(keep); });
  }

  // The parts' events until all have ended or one stops the round: their bytes go on as
  // progress, their ends are gathered.
  asio::awaitable<Collected> collect(RoundState& round, runtime::TaskGroup<PartEvent>& parts,
                                     std::uint64_t total) {
    Collected out;
    while (auto event = co_await parts.next()) {
      if (event->validator && !round.recorder) {
        co_await start_recorder(round, total, *event->validator);
        if (round.recorder) parts.spawn(record_progress(round.recorder));
      }
      round.received += event->bytes;
      if (event->end && !*event->end) {
        out.ends = event->end->error();
        round.shared->stopped = true;
        break;
      }
      if (event->end) out.ends->push_back(**event->end);
      if (event->bytes == 0) continue;
      Progress now{name_, round.received, round.reused};
      if (auto sent = co_await progress_.send(std::move(now)); !sent) {
        // Nobody listens any more: the parts stop, and are still waited for.
        out.progress_failed = sent.error();
        round.shared->stopped = true;
        break;
      }
    }
    co_return out;
  }

  // How the round ended, once its parts have been joined.
  asio::awaitable<RoundEnd> conclude(RoundState& round, const Collected& collected,
                                     std::uint64_t total) {
    const auto& ends = collected.ends;
    const auto& shared = *round.shared;
    const auto ended = [&](PartEnd end) {
      return ends && std::find(ends->begin(), ends->end(), end) != ends->end();
    };
    if (shared.changed || ended(PartEnd::kRangesIgnored)) {
      co_await close_recorder(round, false);
      co_return RoundEnd{.outcome = ended(PartEnd::kRangesIgnored) ? Outcome::kOneStream
                                                                   : Outcome::kRestart};
    }
    // Only the feed's size makes extra bytes a fault: without one, the server's length is all
    // there is to go by, and the digest check judges what was kept.
    const bool overrun = shared.overrun.load() && options_.expected_size > 0;
    const bool complete = ends && !overrun && !collected.progress_failed &&
                          std::all_of(ends->begin(), ends->end(),
                                      [](PartEnd e) { return e == PartEnd::kComplete; }) &&
                          (total == 0 || round.received == total);
    // What a short download wrote is kept for the next attempt; a whole or spoilt one needs no
    // record.
    co_await close_recorder(round, !complete && !overrun);
    if (!complete) {
      auto why = co_await short_file(ends, collected.progress_failed, overrun, total,
                                     round.recorder != nullptr, shared);
      co_return RoundEnd{.outcome = Outcome::kFailed, .file = std::move(why)};
    }
    DownloadedFile done{.path = path_.string(), .digest = {}};
    if (round.digest) {
      // The file is whole: what the digest has not reached yet is read back now.
      const auto received = round.received;
      auto computed = co_await runtime::blocking([&] { return round.digest->finish(received); });
      if (!computed) {
        co_return RoundEnd{.outcome = Outcome::kFailed,
                           .file = cannot_read(path_, computed.error())};
      }
      done.digest = std::move(*computed);
    }
    co_return RoundEnd{.outcome = Outcome::kComplete, .file = std::move(done)};
  }

  asio::awaitable<RoundEnd> run_round(Start start) {
    const auto ex = co_await asio::this_coro::executor;
    auto begun = begin_round(start, ex);
    if (!begun) co_return RoundEnd{.outcome = Outcome::kFailed, .file = begun.error()};
    RoundState& round = *begun;
    const auto& plan = start.plan;
    const auto total = start.total;
    // However the round ends, nothing more is hashed for it unless it is finished.
    const DigestStop stop_digest{round.digest};
    if (start.lead) co_await start_recorder(round, total, round.validator);
    if (round.received > 0) {
      // Named first: GCC 12 mishandles a temporary passed into a coroutine call.
      Progress first{name_, round.received, round.reused};
      if (auto sent = co_await progress_.send(std::move(first)); !sent) {
        co_await close_recorder(round, true);
        co_return RoundEnd{.outcome = Outcome::kFailed, .file = sent.error()};
      }
    }

    // The parts, and the recorder, are tasks of this round: a part that fails stops the others,
    // and all of them are joined before the round ends, however it ends.
    runtime::TaskGroup<PartEvent> parts(runtime::context_of(ex));
    spawn_parts(parts, start, round.shared, round.file, round.digest, round.validator);
    parts.seal();
    log().debug("{} total_size is: {}, parts is: {}, part_size is: {}", url_, plan.total,
                plan.parts, plan.part_size);
    if (round.recorder) parts.spawn(record_progress(round.recorder));
    // Until the parts are joined, a cancelled download must still get there: nothing may throw.
    // The caller's setting (it is the whole task's) comes back after.
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto collected = co_await collect(round, parts, total);
    if (co_await parts.finish()) {
      co_await close_recorder(round, true);
      co_await asio::this_coro::throw_if_cancelled(throws);
      co_return RoundEnd{.outcome = Outcome::kFailed,
                         .file = make_error(ErrorKind::kCancelled, "cancelled")};
    }
    co_await asio::this_coro::throw_if_cancelled(throws);
    co_return co_await conclude(round, collected, total);
  }

  void spawn_parts(runtime::TaskGroup<PartEvent>& parts, Start& start,
                   const std::shared_ptr<PartsState>& shared,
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
                  .answer_is_whole_file = false,
                  .digest = digest};
      if (!lead_taken && !start.lead) {
        lead_taken = true;
        parts.spawn(run_lead_part(std::move(job), name_, total, parts.sender()));
        continue;
      }
      if (!lead_taken) {
        // The first part still to do is the one the first request asked for.
        job.answer.emplace(std::move(start.lead->response));
        job.answer_is_whole_file = start.lead->whole && plan.parts > 1;
        lead_taken = true;
      }
      parts.spawn(run_part(std::move(job), parts.sender()));
    }
  }

  // Why a round that did not complete failed. A file without a record (of unknown size, or with
  // nothing to tell its copy by) cannot be continued: nothing of it is kept.
  asio::awaitable<Error> short_file(const Result<std::vector<PartEnd>>& ends,
                                    const std::optional<Error>& progress_failed, bool overrun,
                                    std::uint64_t total, bool recorded, const PartsState& shared) {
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
