/*
 * Unpacks the application archive into its staging folder and removes staging places and downloads
 * again. stage_application empties the folder, lists the archive, books the room, runs 7z and then
 * accepts the result only if it is one folder with the bundle's name. Staging holds the duty to
 * clean up: its owner must call remove before it is destroyed, because the destructor merely
 * reports a missed call.
 */
#include "install/staging.h"

#include <cassert>
#include <system_error>
#include <vector>

#include <fmt/ranges.h>

#include "core/log.h"
#include "core/text.h"
#include "install/component_layout.h"
#include "platform/process.h"
#include "util/archive_listing.h"
#include "util/dirs.h"
#include "util/extract.h"

namespace orbinet::install {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logger(target::kMain);
}

constexpr std::string_view kApplication = "the application";

// Unpacks the application archive into `dir`, once its listing says how much room it takes
// there. Unlike a component, any exit but 0 fails: the bundle is what gets opened.
Result<void> extract_application(const std::string& archive, const fs::path& dir,
                                 const fs::path& folder, UnpackSpace& space) {
  const auto tool_dir = platform::executable_dir();
  if (!tool_dir) return make_error("failed to create `7z` binary command");
  const auto listing = util::list_archive(archive, *tool_dir);
  // kBadInput means the archive itself could not be listed and gets a message naming it, below.
  // Other kinds are treated as failures of the tool.
  if (!listing && listing.error().kind != ErrorKind::kBadInput) {
    log().error("Failed to run installer");
    return tool_failure(listing.error());
  }
  if (!listing) {
    log().error("cannot list the application archive: {}", listing.error().message);
    return make_error(listing.error().kind,
                      fmt::format("the application archive {:?} cannot be read: {}",
                                  fs::path(archive).filename().string(), listing.error().message));
  }
  const auto bytes = unpacked_size(*listing);
  // Booked before 7z starts, so an archive that does not fit is refused before it writes anything.
  if (auto booked = space.book_unpacking(folder, kApplication, bytes); !booked) {
    log().error("{}", booked.error().message);
    return booked.error();
  }
  // fmt writes a list of texts as ["x", "-y", …], each quoted and escaped.
  log().info("run installer: {} in {:?}",
             std::vector<std::string>{"x", "-y", "-spd", archive, "-o."}, dir.string());
  const auto ran =
      util::run_7z_extract(archive, dir.string(), *tool_dir, util::SevenZipExits::kStrict);
  // Two levels of failure: here the tool could not be run at all, while ran->failure further down
  // tells of a run that ended badly.
  if (!ran) {
    log().error("Failed to run installer");
    return ran.error();
  }
  log().info("command exit status {}", ran->run.status());
  if (!ran->failure) return {};
  // The output is logged when the tool ended with an exit code. It may hold any bytes, hence the
  // conversion to valid UTF-8.
  if (ran->run.exit_code) {
    std::string output = lossy_utf8(ran->run.output);
    if (!output.empty() && !output.ends_with('\n')) output += '\n';
    log().info("7z output: {}", output);
  }
  log().error("Failed to run installer");
  // The error is looked at again here, since a full disk can be the real cause behind the tool's
  // failure.
  return unpacking_failure(*ran->failure, folder, kApplication, bytes);
}

}  // namespace

// Deletes nothing itself. A missed remove is logged in every build and also stops a build with
// asserts on.
Staging::~Staging() {
  if (removed_) return;
  log().error("the staging places of an install were left to its end: a bug");
  assert(removed_ && "the staging places were never removed");
}

// The flag is set first, so the destructor stays quiet even when a place cannot be deleted. One
// failure is logged and the next place is still tried. A place that does not exist is no error for
// remove_all, so calling this twice does no harm.
void Staging::remove() {
  removed_ = true;
  for (const auto& p : {paths_.component_staging(), paths_.bundle_staging(),
                        paths_.manifest_staging(), paths_.file_record_staging()}) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) log().warn("could not remove {:?}: {}", p.string(), ec.message());
  }
}

void remove_download(const fs::path& archive, std::string_view what) {
  std::error_code ec;
  // remove returns false for a file that was not there, so the message appears only after a real
  // deletion.
  if (fs::remove(archive, ec)) log().debug("{}", what);
  fs::remove(archive.parent_path(), ec);  // only when empty
}

Result<fs::path> stage_application(const std::string& archive, const InstallPaths& paths,
                                   UnpackSpace& space) {
  // Starting from an empty folder matters for the check below: a leftover of an earlier run would
  // count as a second top-level name.
  const auto made = util::make_empty_dir(paths.bundle_staging());
  if (!made) return made.error();
  const auto& staging = *made;
  if (auto extracted = extract_application(archive, staging, paths.bundle.parent_path(), space);
      !extracted) {
    return extracted.error();
  }
  std::error_code ec;
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(staging, ec))
    top.push_back(entry.path().filename().string());
  if (ec) return make_error(ec).prefixed("cannot list " + staging.string() + ": ");
  const auto name = paths.bundle.filename().string();
  // symlink_status keeps a link with the right name from passing as the folder. The size test
  // comes first, so top[0] is not read from an empty list.
  if (top.size() != 1 || top[0] != name ||
      !fs::is_directory(fs::symlink_status(staging / top[0], ec))) {
    // A hostile archive can hold any number of names: the log gets a few hundred characters.
    log().error("the application archive holds {} at its top level",
                clipped(fmt::format("{}", top)));
    return make_error(
        ErrorKind::kBadInput,
        fmt::format("the application archive must hold exactly {:?} at its top level", name));
  }
  return staging / top[0];
}

}  // namespace orbinet::install
