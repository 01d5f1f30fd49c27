// What the steps of one install share, each part filled in by the step named beside it. Private
// to the install module: only the steps (install_steps.h) read and write it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "install/app_info.h"
#include "install/chunk_road.h"
#include "install/download_phase.h"
#include "install/file_record.h"
#include "install/install_paths.h"
#include "install/install_pipeline.h"
#include "install/local_component.h"
#include "install/observer.h"
#include "install/release_record.h"
#include "install/staging.h"
#include "install/staging_space.h"
#include "install/staging_tasks.h"
#include "install/swap.h"
#include "install/update_plan.h"
#include "parser/feed.h"
#include "parser/trust.h"

namespace orbinet::install {

// What this run places, gathered while its archives unpack: the support components in feed
// order (kept ones among them), the new bundle in its staging place unless the earlier one is
// kept, the record of every file placed and the names they take in the component folder.
struct Placing {
  std::vector<LocalComponent> components;
  std::optional<std::filesystem::path> bundle;
  FileRecord record;
  std::vector<std::string> names;
};

struct InstallRun {
  InstallRun(ObserverHandle to, const AppInfo& of, InstallOptions with, InstallPaths at)
      : observer(std::move(to)), info(of), options(std::move(with)), paths(std::move(at)) {}

  ObserverHandle observer;
  const AppInfo& info;
  const InstallOptions options;
  const InstallPaths paths;

  // lock: held until the run's last clean-up.
  std::optional<UniqueFd> lock;
  // feed and trust
  std::string config_url;
  ReleaseRecord record;
  parser::FeedTrust trust;
  parser::Config config;
  // plan what to keep
  Installed installed;
  std::vector<std::optional<KeepCheck>> keep;
  std::vector<std::optional<ChunkRoad>> chunks;
  std::uint64_t total = 0;
  std::shared_ptr<UnpackSpace> space;
  // download and stage
  std::optional<Staging> staging;
  std::optional<StagingTasks> unpacking;
  std::vector<LocalComponent> downloaded;
  std::optional<std::size_t> application;  // its index in `downloaded`
  Placing placing;
  // swap and commit
  std::optional<Swap> swap;
};

}  // namespace orbinet::install
