#include "install/swap.h"

#include <cassert>
#include <charconv>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/percent.h"
#include "platform/file_io.h"
#include "util/dirs.h"

namespace orbinet::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "orbinet-swap 2";
constexpr std::string_view kCommit = "commit";
// A line this long is no record of ours (a path is at most a few KiB, encoded three times over).
constexpr std::size_t kLineLimit = 64 * 1024;

spdlog::logger& log() {
  return logger(target::kMain);
}

// Paths are bytes: each one outside printable ASCII, and '%', is written as %XX, so that a name in
// any encoding, a space or a line break survives the journal's one-line records.
std::string encode_path(const fs::path& path) {
  std::string out;
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == '%') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out.empty() ? "-" : out;
}

std::optional<fs::path> decode_path(std::string_view text) {
  if (text == "-") return fs::path();
  auto decoded = percent_decoded(text);
  if (!decoded) return std::nullopt;
  return fs::path(std::move(*decoded));
}

std::string encode_id(const std::optional<platform::EntryId>& id) {
  return id ? fmt::format("{}:{}", id->device, id->inode) : "-";
}

std::optional<std::optional<platform::EntryId>> decode_id(std::string_view text) {
  if (text == "-") return std::optional<platform::EntryId>();
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  platform::EntryId id;
  const auto parse = [](std::string_view s, std::uint64_t& v) {
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
  };
  if (!parse(text.substr(0, colon), id.device) || !parse(text.substr(colon + 1), id.inode)) {
    return std::nullopt;
  }
  return std::optional<platform::EntryId>(id);
}

// "step <old> <added> <fresh> <target>"
std::string step_line(const Swap::Step& step) {
  return fmt::format("step {} {} {} {}\n", encode_id(step.old), encode_id(step.added),
                     encode_path(step.fresh), encode_path(step.target));
}

std::optional<Swap::Step> parse_step(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const auto space = line.find(' ');
    words.push_back(line.substr(0, space));
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  if (words.size() != 5 || words[0] != "step") return std::nullopt;
  const auto old = decode_id(words[1]);
  const auto added = decode_id(words[2]);
  const auto fresh = decode_path(words[3]);
  const auto target = decode_path(words[4]);
  if (!old || !added || !fresh || !target) return std::nullopt;
  return Swap::Step{.old = *old, .added = *added, .fresh = *fresh, .target = *target};
}

bool is_here(const fs::path& path, const std::optional<platform::EntryId>& id) {
  return id && platform::entry_id(path) == id;
}

// A plain absolute path: no "..", no trailing "/", nothing a journal could use to reach beyond the
// places it names.
bool plain(const fs::path& path) {
  const auto name = path.filename();
  return path.is_absolute() && path == path.lexically_normal() && !name.empty() && name != "." &&
         name != "..";
}

// Puts the old entry of one step back, and takes out the new one, touching only entries the step
// proves to be its own.
void roll_back(const Swap::Step& step) {
  std::error_code ec;
  const auto aside = Swap::aside_of(step.target);
  if (is_here(step.target, step.added)) {
    // Exchanged in one step and not yet moved aside: exchange them back.
    if (step.old && is_here(step.fresh, step.old)) {
      if (const auto back = platform::exchange_entries(step.fresh, step.target); back && *back) {
        return;
      }
    }
    // Back where it came from when that place is free: cheaper than removing a tree.
    if (!step.fresh.empty() && !util::entry_exists(step.fresh)) {
      fs::rename(step.target, step.fresh, ec);
    }
    if (ec || util::entry_exists(step.target)) fs::remove_all(step.target, ec);
  }
  if (!step.old || util::entry_exists(step.target)) return;
  if (is_here(aside, step.old)) {
    fs::rename(aside, step.target, ec);
  } else if (!step.fresh.empty() && is_here(step.fresh, step.old)) {
    fs::rename(step.fresh, step.target, ec);
  }
  if (ec) log().warn("could not put {:?} back: {}", step.target.string(), ec.message());
}

// The system's text is the failure's; the log line names the entry as well.
Error failed(fmt::format_string<std::string, std::string> what, const fs::path& path,
             const std::error_code& ec) {
  log().error(what, path.string(), ec.message());
  return make_error(ec);
}

// Removes one step's old entry, once the new version is committed. False when some of it stays.
bool remove_old(const Swap::Step& step) {
  const auto aside = Swap::aside_of(step.target);
  if (!is_here(aside, step.old)) return true;
  if (auto removed = platform::remove_tree(aside); !removed) {
    log().warn("could not remove the earlier version's {:?}: {}", aside.string(),
               removed.error().message);
    return false;
  }
  return true;
}

// The journal's steps, and whether it was committed; nothing when it is not a journal of ours.
struct Journal {
  std::vector<Swap::Step> steps;
  bool committed = false;
};

std::optional<Journal> read_journal(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeader) return std::nullopt;
  Journal journal;
  while (std::getline(in, line)) {
    // A last line without its line break was cut off by the kill: its step was never taken.
    if (in.eof()) break;
    if (line.size() > kLineLimit) return std::nullopt;
    if (line == kCommit) {
      journal.committed = true;
      continue;
    }
    auto step = parse_step(line);
    if (!step) return std::nullopt;
    journal.steps.push_back(std::move(*step));
  }
  if (in.bad()) return std::nullopt;
  return journal;
}

}  // namespace

Swap::~Swap() {
  if (committed_ || (steps_.empty() && !journal_)) return;
  log().error("a swap of {} steps was neither undone nor committed: a bug", steps_.size());
  assert(false && "a swap was neither undone nor committed");
}

fs::path Swap::aside_of(const fs::path& target) {
  // Beside the target: a rename within one folder needs no rights on the entry itself.
  return target.parent_path() / ("." + target.filename().string() + ".orbinet-old");
}

void Swap::recover(const fs::path& target) {
  const auto aside = aside_of(target);
  if (!util::entry_exists(aside)) return;
  std::error_code ec;
  if (util::entry_exists(target)) {
    (void)platform::remove_tree(aside);
  } else {
    fs::rename(aside, target, ec);
  }
}

void Swap::recover_all_in(const fs::path& dir) {
  constexpr std::string_view kSuffix = ".orbinet-old";
  std::vector<fs::path> targets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const auto name = entry.path().filename().string();
    if (name.size() > kSuffix.size() + 1 && name.starts_with('.') && name.ends_with(kSuffix)) {
      targets.push_back(dir / name.substr(1, name.size() - kSuffix.size() - 1));
    }
  }
  for (const auto& target : targets)
    recover(target);
}

Result<void> Swap::recover_journal(const fs::path& journal,
                                   const std::function<bool(const fs::path&)>& allowed) {
  if (!util::entry_exists(journal)) return {};
  const auto read = read_journal(journal);
  if (!read) {
    return make_error(ErrorKind::kBadInput,
                      "the swap journal " + journal.string() + " is not readable");
  }
  std::size_t left = 0;
  for (auto it = read->steps.rbegin(); it != read->steps.rend(); ++it) {
    const bool ours = plain(it->target) && allowed(it->target) &&
                      (it->fresh.empty() || (plain(it->fresh) && allowed(it->fresh)));
    if (!ours) {
      log().warn("the swap journal names {:?}, left alone", it->target.string());
      continue;
    }
    if (!read->committed) {
      roll_back(*it);
    } else if (!remove_old(*it)) {
      ++left;
    }
  }
  std::error_code ec;
  fs::remove(journal, ec);
  log().info("settled a swap left by an earlier run: {}",
             read->committed ? "kept the new version" : "put the earlier version back");
  if (left > 0) log().warn("{} entries of the earlier version are left for a later run", left);
  return {};
}

Result<void> Swap::append(const std::string& line) {
  if (!journal_path_) return {};
  if (!journal_) {
    // Made anew: never written through a link, never appended to an earlier run's journal.
    std::error_code ec;
    fs::remove(*journal_path_, ec);
    auto created = platform::create_new_file(*journal_path_, {.mode = 0600, .append = true});
    if (!created) return created.error().prefixed("cannot write " + journal_path_->string() + ": ");
    journal_ = std::move(*created);
    if (auto header = append(std::string(kHeader) + "\n"); !header) return header;
  }
  if (auto written = platform::write_all(journal_.get(), line); !written) {
    return written.error().prefixed("cannot write " + journal_path_->string() + ": ");
  }
  return {};
}

Result<void> Swap::record(const Step& step) {
  // Written down first: a kill after the rename below must still find it.
  if (auto written = append(step_line(step)); !written) return written;
  steps_.push_back(step);
  flushed_ = false;
  return {};
}

Result<void> Swap::clear(const fs::path& target) {
  const auto old = platform::entry_id(target);
  if (!old) return {};  // nothing there, or already aside
  if (auto recorded = record({.old = old, .added = {}, .fresh = {}, .target = target}); !recorded) {
    return recorded;
  }
  std::error_code ec;
  const auto aside = aside_of(target);
  (void)platform::remove_tree(aside);  // a leftover of an interrupted run
  fs::rename(target, aside, ec);
  if (ec) return failed("cannot move {:?} aside: {}", target, ec);
  return {};
}

Result<void> Swap::put(const fs::path& fresh, const fs::path& target) {
  if (committed_) return make_error("the swap is already committed");
  std::error_code ec;
  // As rename itself would: a folder is replaced by a folder only, a file by a file only.
  const bool fresh_is_dir = fs::is_directory(fs::symlink_status(fresh, ec));
  const auto status = fs::symlink_status(target, ec);
  if (fs::exists(status) && fs::is_directory(status) != fresh_is_dir) {
    return failed("cannot put a new entry at {:?}: {}", target,
                  std::make_error_code(fresh_is_dir ? std::errc::not_a_directory
                                                    : std::errc::is_a_directory));
  }
  const Step step{.old = platform::entry_id(target),
                  .added = platform::entry_id(fresh),
                  .fresh = fresh,
                  .target = target};
  if (auto recorded = record(step); !recorded) return recorded;
  const auto aside = aside_of(target);
  if (step.old) {
    (void)platform::remove_tree(aside);  // a leftover of an interrupted run
    ec.clear();
    const auto exchanged = platform::exchange_entries(fresh, target);
    if (exchanged && *exchanged) {
      fs::rename(fresh, aside, ec);
      if (ec) return failed("cannot move {:?} aside: {}", target, ec);
      return {};
    }
    fs::rename(target, aside, ec);
    if (ec) return failed("cannot move {:?} aside: {}", target, ec);
  }
  fs::rename(fresh, target, ec);
  if (ec) return failed("cannot move a new entry to {:?}: {}", target, ec);
  return {};
}

void Swap::undo() {
  if (committed_) return;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
    roll_back(*it);
  steps_.clear();
  remove_journal();
}

Result<void> Swap::flush() {
  if (flushed_) return {};
  // Every file system the steps touched: the new entries' content and the renames reach the disk
  // before anything says the new version is the one.
  std::set<std::uint64_t> flushed;
  for (const auto& step : steps_) {
    const auto folder = step.target.parent_path();
    const auto id = platform::entry_id(folder);
    if (!id || !flushed.insert(id->device).second) continue;
    if (auto done = platform::flush_file_system(folder); !done) {
      return done.error().prefixed("cannot flush " + folder.string() + ": ");
    }
  }
  flushed_ = true;
  return {};
}

Result<void> Swap::commit() {
  if (committed_) return {};
  if (auto flushed = flush(); !flushed) return flushed;
  if (journal_path_ && journal_) {
    if (auto written = append(std::string(kCommit) + "\n"); !written) return written;
    if (auto flushed = platform::flush_file(journal_.get()); !flushed) {
      return flushed.error().prefixed("cannot flush " + journal_path_->string() + ": ");
    }
  }
  committed_ = true;
  return {};
}

std::vector<fs::path> Swap::finish() {
  std::vector<fs::path> left;
  if (!committed_) return left;
  for (const auto& step : steps_) {
    if (!remove_old(step)) left.push_back(aside_of(step.target));
  }
  steps_.clear();
  if (left.empty()) remove_journal();
  return left;
}

void Swap::remove_journal() {
  if (!journal_path_ || !journal_) return;
  journal_.reset();
  std::error_code ec;
  fs::remove(*journal_path_, ec);
}

}  // namespace orbinet::install
