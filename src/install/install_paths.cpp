#include "install/install_paths.h"

#include "install/file_record.h"
#include "install/manifests.h"
#include "install/staging.h"
#include "platform/paths.h"
#include "util/dirs.h"

namespace orbinet::install {

namespace fs = std::filesystem;

Result<fs::path> application_bundle(const std::string& name) {
  auto apps = platform::applications_dir();
  if (!apps) return apps.error();
  return *apps / (name + ".app");
}

Result<InstallPaths> InstallPaths::of(const AppInfo& info) {
  const auto bundle = application_bundle(info.name);
  if (!bundle) return bundle.error();
  const auto data = util::get_appdata_dir(info.name);
  if (!data) return data.error();
  return InstallPaths{.data_dir = *data,
                      .component_dir = *data / info.app_id,
                      .cache_dir = *data / "installer-cache",
                      .manifest = *data / std::string(kComponentsManifest),
                      .bundle = *bundle};
}

fs::path InstallPaths::component_staging() const {
  return component_dir / kStagingFolder;
}

// A hidden sibling of the bundle, so that moving the new bundle in is a rename between neighbours:
// Foo.app is staged in .Foo.app.orbinet-staging.
fs::path InstallPaths::bundle_staging() const {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".orbinet-staging");
}

fs::path InstallPaths::manifest_staging() const {
  return data_dir / ("." + manifest.filename().string() + ".orbinet-new");
}

fs::path InstallPaths::file_record() const {
  return data_dir / std::string(kFileRecord);
}

fs::path InstallPaths::file_record_staging() const {
  return data_dir / ("." + std::string(kFileRecord) + ".orbinet-new");
}

bool InstallPaths::owns(const fs::path& path) const {
  const auto within = [&](const fs::path& dir) {
    // An entry inside `dir` gives its name first, `dir` itself gives "." and a sibling starts with
    // ".."; paths with no common base give an empty result.
    const auto relative = path.lexically_relative(dir);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
  };
  // In the component folder an entry a counts but a/b does not. The staging folders are the other
  // way round: what lies inside them counts, the folders themselves do not.
  return path == bundle || path == manifest || path == manifest_staging() ||
         path == file_record() || path == file_record_staging() ||
         (path.parent_path() == component_dir && path != component_staging()) ||
         within(component_staging()) || within(bundle_staging());
}

}  // namespace orbinet::install
