#include "install/staging_tasks.h"

#include <system_error>
#include <utility>

#include "core/log.h"
#include "install/component_layout.h"
#include "install/staging.h"
#include "parser/feed.h"
#include "platform/process.h"
#include "runtime/blocking.h"
#include "util/dirs.h"
#include "util/extract.h"

namespace orbinet {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

spdlog::logger& log() {
  return logger(target::kMain);
}

Result<Staged> stage_application_archive(const std::string& archive, const InstallPaths& paths) {
  auto bundle = stage_application(archive, paths);
  if (!bundle) return bundle.error();
  auto entries = record_tree(paths.bundle_staging());
  if (!entries) return entries.error();
  return Staged{.entries = std::move(*entries), .bundle = std::move(*bundle)};
}

}  // namespace

Result<Staged> stage_component(const LocalComponent& component, const fs::path& staging_root) {
  const auto dir = staging_root / component.role;
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) return make_error(ec).prefixed("cannot create " + dir.string() + ": ");
  const std::string archive = component.path.value_or("");
  // Refused before anything is unpacked: loose files would land among the other components'.
  if (const auto tools = platform::executable_dir(); tools) {
    if (auto layout = check_component_archive(archive, component.role, *tools); !layout) {
      log().error("{}", layout.error().message);
      return layout.error();
    }
  }
  log().info("Extracting file: {} to {:?}", archive, dir.string());
  if (auto extracted = util::extract_with_progress(archive, dir.string()); !extracted) {
    log().info("Failed to extract file: {}", archive);
    return extracted.error();
  }
  log().debug("Extracted file");
  if (component.role == kNodeModulesRole) {
    const auto tmp = dir / "node_modules.asar_tmp";
    if (util::entry_exists(tmp)) {
      log().debug("rename node_modules.asar_tmp to node_modules.asar");
      fs::rename(tmp, dir / "node_modules.asar", ec);
      if (ec) return make_error(ec);
    }
  }
  // The digests wait until the files are in place, where they are read while the update is flushed.
  auto entries = list_tree(dir);
  if (!entries) return entries.error();
  return Staged{.entries = std::move(*entries), .bundle = {}};
}

StagingTasks::StagingTasks(asio::io_context& ctx, const InstallPaths& paths, std::size_t count)
    : paths_(paths), scope_(ctx), tasks_(count) {}

void StagingTasks::start(std::size_t index, const LocalComponent& component) {
  auto body = [](LocalComponent c, InstallPaths paths) -> asio::awaitable<Result<Staged>> {
    co_return co_await runtime::blocking([&]() -> Result<Staged> {
      if (c.role == parser::kInstallerRole) {
        return stage_application_archive(c.path.value_or(""), paths);
      }
      return stage_component(c, paths.component_staging());
    });
  };
  auto task =
      std::make_unique<runtime::Task<Result<Staged>>>(scope_.spawn(body(component, paths_)));
  const std::lock_guard lock(mutex_);
  tasks_.at(index) = std::move(task);
}

asio::awaitable<Result<Staged>> StagingTasks::wait(std::size_t index) {
  std::unique_ptr<runtime::Task<Result<Staged>>> task;
  {
    const std::lock_guard lock(mutex_);
    task = std::move(tasks_.at(index));
  }
  if (!task) co_return make_error(ErrorKind::kInternal, "a component was never unpacked");
  auto outcome = co_await task->join();
  if (!outcome) co_return outcome.error();
  co_return std::move(*outcome);
}

asio::awaitable<void> StagingTasks::join() {
  co_await scope_.join();
}

}  // namespace orbinet
