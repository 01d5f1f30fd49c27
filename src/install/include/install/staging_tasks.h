// Unpacking each verified archive into its staging place at once, while other files still
// download, so that little is left to do after the last byte.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "core/error.h"
#include "install/file_record.h"
#include "install/install_paths.h"
#include "install/local_component.h"
#include "install/staging_space.h"
#include "runtime/spawn.h"
#include "runtime/task_scope.h"

namespace orbinet::install {

// One archive unpacked into its staging place.
struct Staged {
  // What it places, relative to the folder it goes into (the component folder, or the bundle's).
  // A component's files have no digests yet; the application's have.
  std::vector<PlacedEntry> entries;
  // The application's: the new bundle in its staging place.
  std::filesystem::path bundle;
};

// Unpacks `component`'s archive into <component staging>/<role> (its "node_modules.asar_tmp"
// becoming "node_modules.asar") and records what it holds. Its listing is checked first (the
// layout, and the room it takes, booked in `space`). Blocks while 7z runs.
Result<Staged> stage_component(const LocalComponent& component,
                               const std::filesystem::path& staging_root, UnpackSpace& space);

// The staging of one install's archives, each a task of its own on the blocking pool.
class StagingTasks {
 public:
  // Each archive's room is booked in `space`, shared with the run's downloads.
  StagingTasks(boost::asio::io_context& ctx, const InstallPaths& paths,
               std::shared_ptr<UnpackSpace> space, std::size_t count);
  StagingTasks(const StagingTasks&) = delete;
  StagingTasks& operator=(const StagingTasks&) = delete;

  // Starts unpacking the verified archive of the component at `index`: the application's beside
  // the bundle, any other in the component staging folder (which must exist). A component
  // rebuilt from chunks in its staging place is listed there instead.
  void start(std::size_t index, const LocalComponent& component);
  // What the task of `index` staged, once it has; an error when it failed or never started.
  // Once per index.
  boost::asio::awaitable<Result<Staged>> wait(std::size_t index);
  // Waits for every task still running (an unpacking runs to its end).
  boost::asio::awaitable<void> join();

 private:
  const InstallPaths paths_;  // a copy: a task may outlive an install that was cancelled
  std::shared_ptr<UnpackSpace> space_;
  runtime::TaskScope scope_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<runtime::Task<Result<Staged>>>> tasks_;
};

}  // namespace orbinet::install
