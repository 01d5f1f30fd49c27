#include "util/swap.h"

#include <string>
#include <string_view>
#include <system_error>

#include "util/dirs.h"

namespace orbinet::util {

namespace fs = std::filesystem;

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

Result<void> Swap::clear(const fs::path& target) {
  for (const auto& step : steps_) {
    if (step.target == target) return {};  // already aside
  }
  Step step{.target = target};
  if (entry_exists(target)) {
    std::error_code ec;
    const auto aside = aside_of(target);
    fs::remove_all(aside, ec);  // a leftover of an interrupted run
    fs::rename(target, aside, ec);
    if (ec) return make_error(ec);
    step.had_old = true;
  }
  steps_.push_back(step);
  return {};
}

Result<void> Swap::put(const fs::path& fresh, const fs::path& target) {
  std::error_code ec;
  // As rename itself would: a folder is replaced by a folder only, a file by a file only.
  const bool fresh_is_dir = fs::is_directory(fs::symlink_status(fresh, ec));
  const auto old = fs::symlink_status(target, ec);
  if (fs::exists(old) && fs::is_directory(old) != fresh_is_dir) {
    return make_error(std::make_error_code(fresh_is_dir ? std::errc::not_a_directory
                                                        : std::errc::is_a_directory));
  }
  if (auto cleared = clear(target); !cleared) return cleared;
  fs::rename(fresh, target, ec);
  if (ec) return make_error(ec);
  for (auto& step : steps_) {
    if (step.target == target) step.placed = true;
  }
  return {};
}

void Swap::undo() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    std::error_code ec;
    if (it->placed) fs::remove_all(it->target, ec);
    if (it->had_old) fs::rename(aside_of(it->target), it->target, ec);
  }
  steps_.clear();
}

std::vector<fs::path> Swap::keep() {
  std::vector<fs::path> left;
  for (const auto& step : steps_) {
    std::error_code ec;
    if (step.had_old) fs::remove_all(aside_of(step.target), ec);
    if (ec) left.push_back(aside_of(step.target));
  }
  steps_.clear();
  return left;
}

}  // namespace orbinet::util
