/*
 * Replaces files and folders by renames that can be taken back. put checks the kinds and calls
 * clear, which notes a step, writes the journal and only then moves the old entry aside, so that
 * put can rename the new one in. A swap ends in undo, which restores the old entries, or in keep,
 * which deletes them; both empty steps_ and remove the journal. A later run settles an interrupted
 * swap with recover_journal, or with recover, which judges by the entries on disk alone. A journal
 * has to be settled before recover runs, since recover deletes the old entry wherever a new one
 * stands.
 */
#include "util/swap.h"

#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "util/atomic_file.h"
#include "util/dirs.h"
#include "util/small_file.h"

namespace orbinet::util {

namespace fs = std::filesystem;

// For /opt/App this gives /opt/.App.orbinet-old. recover_all_in takes the name apart again, so the
// two must agree on the dot and the suffix.
fs::path Swap::aside_of(const fs::path& target) {
  // Beside the target: a rename within one folder needs no rights on the entry itself.
  return target.parent_path() / ("." + target.filename().string() + ".orbinet-old");
}

void Swap::recover(const fs::path& target) {
  const auto aside = aside_of(target);
  if (!entry_exists(aside)) return;
  std::error_code ec;
  if (entry_exists(target)) {
    fs::remove_all(aside, ec);
  } else {
    fs::rename(aside, target, ec);
  }
}

void Swap::recover_all_in(const fs::path& dir) {
  constexpr std::string_view kSuffix = ".orbinet-old";
  // Collected first and recovered afterwards, because recover renames and deletes entries in the
  // very folder being iterated.
  std::vector<fs::path> targets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const auto name = entry.path().filename().string();
    // The name must have something between the dot and the suffix. For .engine.orbinet-old, 19
    // characters less the suffix's 12 and the dot leave 6: engine.
    if (name.size() > kSuffix.size() + 1 && name.starts_with('.') && name.ends_with(kSuffix)) {
      targets.push_back(dir / name.substr(1, name.size() - kSuffix.size() - 1));
    }
  }
  for (const auto& target : targets)
    recover(target);
}

namespace {

// A real journal names a handful of paths; anything far larger is not ours.
constexpr std::size_t kJournalLimit = std::size_t{1} << 20U;

// Puts the old entry of `target` back, or removes what a step without one placed there.
void roll_back(const fs::path& target, bool had_old) {
  std::error_code ec;
  const auto aside = Swap::aside_of(target);
  // Without this return the next line would delete the old entry itself, the only copy there is.
  if (had_old && !entry_exists(aside)) return;  // killed before it was moved aside
  fs::remove_all(target, ec);
  if (had_old) fs::rename(aside, target, ec);
}

}  // namespace

Result<void> Swap::recover_journal(const fs::path& journal,
                                   const std::function<bool(const fs::path&)>& allowed) {
  if (!entry_exists(journal)) return {};
  const auto text = read_small_file(journal, kJournalLimit, Links::kRefuse);
  if (!text) return make_error("the swap journal " + journal.string() + " is not readable");
  // With exceptions turned off, broken JSON gives a value that is not an object, so both lookups
  // end up at json.end() and the check below rejects it.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  const auto steps = json.is_object() ? json.find("steps") : json.end();
  const auto keeping_entry = json.is_object() ? json.find("keeping") : json.end();
  if (steps == json.end() || !steps->is_array() || keeping_entry == json.end() ||
      !keeping_entry->is_boolean()) {
    return make_error("the swap journal " + journal.string() + " is not readable");
  }
  const bool keeping = keeping_entry->get<bool>();
  // Backwards, as in undo: the last change made is the first taken back.
  for (auto it = steps->rbegin(); it != steps->rend(); ++it) {
    if (!it->is_object()) continue;
    const auto named = it->find("target");
    const auto had_old = it->find("had_old");
    if (named == it->end() || !named->is_string() || had_old == it->end() ||
        !had_old->is_boolean()) {
      continue;
    }
    const fs::path target = named->get<std::string>();
    const auto name = target.filename();
    // A path such as /a/b/../c differs from its normal form /a/c and is refused, and so is /a/b/,
    // whose file name is empty. Only paths that pass are handed to allowed.
    const bool plain = target.is_absolute() && target == target.lexically_normal() &&
                       !name.empty() && name != "." && name != "..";
    if (!plain || !allowed(target)) {
      logger(target::kUtil).warn("the swap journal names {:?}, left alone", target.string());
      continue;
    }
    std::error_code ec;
    if (keeping) {
      // The new version stays, so only the old entry is deleted and the target is not touched.
      fs::remove_all(aside_of(target), ec);
    } else {
      roll_back(target, had_old->get<bool>());
    }
  }
  std::error_code ec;
  fs::remove(journal, ec);
  logger(target::kUtil)
      .info("settled a swap left by an earlier run: {}",
            keeping ? "kept the new version" : "put the earlier version back");
  return {};
}

// Writes the whole list of steps anew each time, so a step dropped from steps_ also leaves the
// journal. Without a journal path it succeeds and does nothing.
Result<void> Swap::write_journal(bool keeping) const {
  if (!journal_) return {};
  auto steps = nlohmann::json::array();
  for (const auto& step : steps_)
    steps.push_back({{"target", step.target.string()}, {"had_old", step.had_old}});
  const nlohmann::json json{{"keeping", keeping}, {"steps", std::move(steps)}};
  return write_file_atomically(*journal_, json.dump());
}

void Swap::remove_journal() const {
  if (!journal_) return;
  std::error_code ec;
  fs::remove(*journal_, ec);
}

Result<void> Swap::clear(const fs::path& target) {
  for (const auto& step : steps_) {
    // Setting the target aside a second time would delete the old entry and put the new one in its
    // place.
    if (step.target == target) return {};  // already aside
  }
  steps_.push_back({.target = target, .had_old = entry_exists(target)});
  // Written down first: a kill after the rename below must still find it.
  if (auto written = write_journal(false); !written) {
    // Nothing has been moved yet, so undo must not find this step.
    steps_.pop_back();
    return written.error();
  }
  if (steps_.back().had_old) {
    std::error_code ec;
    const auto aside = aside_of(target);
    fs::remove_all(aside, ec);  // a leftover of an interrupted run
    fs::rename(target, aside, ec);
    if (ec) {
      // The target is still in its place, so the step is taken out of the list and of the journal.
      steps_.pop_back();
      (void)write_journal(false);
      return make_error(ec);
    }
  }
  return {};
}

Result<void> Swap::put(const fs::path& fresh, const fs::path& target) {
  std::error_code ec;
  // As rename itself would: a folder is replaced by a folder only, a file by a file only.
  const bool fresh_is_dir = fs::is_directory(fs::symlink_status(fresh, ec));
  const auto old = fs::symlink_status(target, ec);
  // Tested before clear, so a mismatch leaves the target where it is. symlink_status judges a link
  // as a link, even one that points to a folder.
  if (fs::exists(old) && fs::is_directory(old) != fresh_is_dir) {
    return make_error(std::make_error_code(fresh_is_dir ? std::errc::not_a_directory
                                                        : std::errc::is_a_directory));
  }
  if (auto cleared = clear(target); !cleared) return cleared;
  fs::rename(fresh, target, ec);
  // The old entry stays aside after this failure; the step is still listed, so undo can put it
  // back.
  if (ec) return make_error(ec);
  for (auto& step : steps_) {
    if (step.target == target) step.placed = true;
  }
  return {};
}

void Swap::undo() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    std::error_code ec;
    // The new entry has to go first: a rename cannot replace a folder that has contents.
    if (it->placed) fs::remove_all(it->target, ec);
    if (it->had_old) fs::rename(aside_of(it->target), it->target, ec);
  }
  steps_.clear();
  remove_journal();
}

std::vector<fs::path> Swap::keep() {
  (void)commit();
  std::vector<fs::path> left;
  for (const auto& step : steps_) {
    std::error_code ec;
    if (step.had_old) fs::remove_all(aside_of(step.target), ec);
    // An old entry that cannot be deleted does not fail the swap; its path is returned to the
    // caller. A later recover would try again, as the target exists.
    if (ec) left.push_back(aside_of(step.target));
  }
  steps_.clear();
  remove_journal();
  return left;
}

}  // namespace orbinet::util
