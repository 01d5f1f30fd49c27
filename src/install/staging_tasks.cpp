/*
 * Unpacks archives side by side, one task per component, and hands out each result by index. start
 * spawns a task that does its work through runtime::blocking and picks one of three ways: a
 * rebuilt tree is just listed, the application goes through stage_application, and any other
 * component is checked, booked and extracted. wait collects one result, and join waits for the
 * whole scope. The UnpackSpace is shared by the tasks, so their bookings add up.
 */
#include "install/staging_tasks.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "install/component_layout.h"
#include "install/staging.h"
#include "install/staging_space.h"
#include "parser/feed.h"
#include "platform/process.h"
#include "runtime/blocking.h"
#include "util/dirs.h"
#include "util/extract.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

spdlog::logger& log() {
  return logger(target::kMain);
}

// A component's tree in its staging place, as it will be placed.
Result<Staged> finish_component(const fs::path& dir, const std::string& role) {
  if (role == kNodeModulesRole) {
    const auto tmp = dir / "node_modules.asar_tmp";
    // The archive may carry the file under a temporary name. It gets its final name before the
    // tree is listed, so the entries show what will be placed.
    if (util::entry_exists(tmp)) {
      log().debug("rename node_modules.asar_tmp to node_modules.asar");
      std::error_code ec;
      fs::rename(tmp, dir / "node_modules.asar", ec);
      if (ec) return make_error(ec);
    }
  }
  // The digests wait until the files are in place, where they are read while the update is
  // flushed.
  auto entries = list_tree(dir);
  if (!entries) return entries.error();
  // `bundle` stays empty for a support component; the application's staging fills it.
  return Staged{.entries = std::move(*entries), .bundle = {}};
}

Result<Staged> stage_application_archive(const std::string& archive, const InstallPaths& paths,
                                         UnpackSpace& space) {
  auto bundle = stage_application(archive, paths, space);
  if (!bundle) return bundle.error();
  auto entries = record_tree(paths.bundle_staging());
  if (!entries) return entries.error();
  return Staged{.entries = std::move(*entries), .bundle = std::move(*bundle)};
}

// A tree rebuilt from chunks is staged already: only listed, as an unpacked archive's would be.
Result<Staged> stage_rebuilt(const LocalComponent& c, const InstallPaths& paths) {
  if (c.role == parser::kInstallerRole) {
    auto entries = record_tree(paths.bundle_staging());
    if (!entries) return entries.error();
    // No unpacking checked the layout here, so the bundle's path is put together from its expected
    // name.
    return Staged{.entries = std::move(*entries),
                  .bundle = paths.bundle_staging() / paths.bundle.filename()};
  }
  return finish_component(paths.component_staging() / c.role, c.role);
}

}  // namespace

// Order matters: the folder is made, the archive's listing is checked, the room is booked, and
// only then is anything extracted. `staging_root` must exist already, because create_directory
// makes just the last level.
Result<Staged> stage_component(const LocalComponent& component, const fs::path& staging_root,
                               UnpackSpace& space) {
  const auto dir = staging_root / component.role;
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return make_error(ec).prefixed("cannot create " + dir.string() + ": ");
  // A component without a path gives an empty archive name, which is passed on to the check below.
  const std::string archive = component.path.value_or("");
  const auto tools = platform::executable_dir();
  if (!tools) return make_error("failed to create `7z` binary command");
  // Refused before anything is unpacked: loose files would land among the other components',
  // and what does not fit would fill the disk.
  const auto listing = check_component_archive(archive, component.role, *tools);
  if (!listing) {
    log().error("{}", listing.error().message);
    return listing.error();
  }
  // Space is measured in the parent of the staging root, and the same folder is named in the error
  // if the extraction runs out of room.
  const auto folder = staging_root.parent_path();
  const auto what = fmt::format("{:?}", component.role);
  const auto bytes = unpacked_size(*listing);
  if (auto booked = space.book_unpacking(folder, what, bytes); !booked) {
    log().error("{}", booked.error().message);
    return booked.error();
  }
  log().info("Extracting file: {} to {:?}", archive, dir.string());
  // The booking is not given back on failure, as partly unpacked files stay until the staging is
  // removed.
  if (auto extracted = util::extract_with_progress(archive, dir.string()); !extracted) {
    log().info("Failed to extract file: {}", archive);
    return unpacking_failure(extracted.error(), folder, what, bytes);
  }
  log().debug("Extracted file");
  return finish_component(dir, component.role);
}

// The slots are created up front and empty; their number is fixed, and an index beyond it makes
// at() throw.
StagingTasks::StagingTasks(asio::io_context& ctx, const InstallPaths& paths,
                           std::shared_ptr<UnpackSpace> space, std::size_t count)
    : paths_(paths), space_(std::move(space)), scope_(ctx), tasks_(count) {}

void StagingTasks::start(std::size_t index, const LocalComponent& component) {
  // The lambda captures nothing and takes its values as parameters, which live in the coroutine's
  // frame. Captures would be gone once start returns, while the task runs on.
  auto body = [](LocalComponent c, InstallPaths paths,
                 std::shared_ptr<UnpackSpace> space) -> asio::awaitable<Result<Staged>> {
    // Capturing by reference is fine at this level: the frame that owns c, paths and space stays
    // suspended until the blocking work is done.
    co_return co_await runtime::blocking([&]() -> Result<Staged> {
      if (c.rebuilt) return stage_rebuilt(c, paths);
      if (c.role == parser::kInstallerRole) {
        return stage_application_archive(c.path.value_or(""), paths, *space);
      }
      return stage_component(c, paths.component_staging(), *space);
    });
  };
  auto task = std::make_unique<runtime::Task<Result<Staged>>>(
      scope_.spawn(body(component, paths_, space_)));
  const std::lock_guard lock(mutex_);
  // A second start for the same index would replace the first task's handle, so each index should
  // be started once.
  tasks_.at(index) = std::move(task);
}

// Moves the task out of its slot, so a result can be fetched once. A second wait for the index, or
// one without a start before it, gives the kInternal error.
asio::awaitable<Result<Staged>> StagingTasks::wait(std::size_t index) {
  std::unique_ptr<runtime::Task<Result<Staged>>> task;
  {
    // The lock ends with this block, so it is not held while the coroutine is suspended and start
    // can still fill other slots.
    const std::lock_guard lock(mutex_);
    task = std::move(tasks_.at(index));
  }
  if (!task) co_return make_error(ErrorKind::kInternal, "a component was never unpacked");
  auto outcome = co_await task->join();
  if (!outcome) co_return outcome.error();
  co_return std::move(*outcome);
}

// Waits for the scope as a whole and returns no results, so errors have to be picked up through
// wait.
asio::awaitable<void> StagingTasks::join() {
  co_await scope_.join();
}

}  // namespace orbinet::install
