// Putting new entries in the place of old ones as one step that can be undone: an update that
// fails half-way must leave the old version as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/error.h"

namespace orbinet::util {

// Each old entry is first renamed aside, beside itself, and only removed by keep(); until then
// undo() (or the destructor) takes the new entries out and puts every old one back.
//
// With a journal, every step is written down before it is taken, so that a process killed in the
// middle leaves enough for the next run to put the whole old version back (recover_journal).
class Swap {
 public:
  Swap() = default;
  explicit Swap(std::filesystem::path journal) : journal_(std::move(journal)) {}
  ~Swap() { undo(); }
  Swap(const Swap&) = delete;
  Swap& operator=(const Swap&) = delete;

  // Moves `fresh` to `target`; an entry at `target` is moved aside first.
  Result<void> put(const std::filesystem::path& fresh, const std::filesystem::path& target);
  // Moves the entry at `target` aside, leaving nothing there.
  Result<void> clear(const std::filesystem::path& target);
  // Puts every old entry back, newest step first, removing what was put in its place.
  void undo();
  // Marks the new version whole: a run killed after this is finished forwards by recover_journal.
  // undo() still puts the old entries back.
  Result<void> commit() const { return write_journal(true); }
  // Removes the old entries for good; returns those that could not be removed.
  std::vector<std::filesystem::path> keep();

  // Where the old entry of `target` waits.
  static std::filesystem::path aside_of(const std::filesystem::path& target);

  // Settles what a run killed in the middle of a swap left for `target`: an old entry with nothing
  // in its place goes back; one whose replacement is in place is removed.
  static void recover(const std::filesystem::path& target);
  // The same for every old entry waiting in `dir`.
  static void recover_all_in(const std::filesystem::path& dir);
  // Finishes what a killed swap with this journal began: undone whole unless keep() had begun, then
  // kept whole. Only targets that `allowed` accepts are touched, since the journal is a file like
  // any other. An unreadable journal is an error and is left where it is.
  static Result<void> recover_journal(
      const std::filesystem::path& journal,
      const std::function<bool(const std::filesystem::path&)>& allowed);

 private:
  struct Step {
    std::filesystem::path target;
    bool had_old = false;
    bool placed = false;
  };
  Result<void> write_journal(bool keeping) const;
  void remove_journal() const;

  std::optional<std::filesystem::path> journal_;
  std::vector<Step> steps_;
};

}  // namespace orbinet::util
