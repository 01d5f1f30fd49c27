// Putting new entries in the place of old ones so that, whatever happens, one whole version is
// there: the old one until the commit, the new one from then on.
//
// Before the commit every step can be undone; after it nothing goes back, and old entries that
// cannot be removed are only left for a later run. Each step is appended to the journal
// before it is taken (one line, so a swap's cost grows with its entries and no more), and the
// journal names each entry by its device and inode, so that a run killed anywhere leaves enough
// for the next one to tell which entry is which (recover_journal).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "platform/files.h"

namespace orbinet::install {

class Swap {
 public:
  // One step: `target` got `fresh` (or, without one, was cleared); `old` and `added` are the
  // entries that were at `target` and at `fresh` before.
  struct Step {
    std::optional<platform::EntryId> old;
    std::optional<platform::EntryId> added;
    std::filesystem::path fresh;  // empty for a step that only clears
    std::filesystem::path target;
  };

  explicit Swap(std::filesystem::path journal) : journal_path_(std::move(journal)) {}
  // Its owner undoes or finishes it: a destructor runs on whichever thread unwinds, so it never
  // renames anything (finding steps neither undone nor committed is a bug).
  ~Swap();
  Swap(const Swap&) = delete;
  Swap& operator=(const Swap&) = delete;

  // Moves `fresh` to `target`; an entry at `target` is moved aside (where the system can, the two
  // change places in one step, so `target` is never empty).
  Result<void> put(const std::filesystem::path& fresh, const std::filesystem::path& target);
  // Moves the entry at `target` aside, leaving nothing there.
  Result<void> clear(const std::filesystem::path& target);
  // Puts every old entry back, newest step first, taking out what was put in its place. Does
  // nothing after commit().
  void undo();
  // Makes the new version the one that stays: everything the steps wrote, and the steps
  // themselves, are flushed to the disk first; then the journal says so. From here on nothing is
  // undone.
  Result<void> commit();
  // The flush that commit() begins with, on its own: what the steps so far wrote reaches the disk.
  Result<void> flush();
  [[nodiscard]] bool committed() const { return committed_; }
  // After commit(): removes the old entries. Returns those that could not be removed (a later run
  // removes them); the journal goes once none is left.
  std::vector<std::filesystem::path> finish();

  // Where the old entry of `target` waits.
  static std::filesystem::path aside_of(const std::filesystem::path& target);

  // Settles what a run killed in the middle of a swap left for `target` without a journal: an old
  // entry with nothing in its place goes back; one whose replacement is in place is removed.
  static void recover(const std::filesystem::path& target);
  // The same for every old entry waiting in `dir`.
  static void recover_all_in(const std::filesystem::path& dir);
  // Finishes what a killed swap with this journal began: undone unless it was committed, then
  // finished forwards. Only paths that `allowed` accepts are touched, and only entries whose
  // identity the journal records, since the journal is a file like any other. An unreadable
  // journal is an error and is left where it is.
  static Result<void> recover_journal(
      const std::filesystem::path& journal,
      const std::function<bool(const std::filesystem::path&)>& allowed);

 private:
  Result<void> record(const Step& step);
  Result<void> append(const std::string& line);
  void remove_journal();

  std::optional<std::filesystem::path> journal_path_;
  UniqueFd journal_;
  std::vector<Step> steps_;
  bool committed_ = false;
  bool flushed_ = false;  // nothing done since the last flush
};

}  // namespace orbinet::install
