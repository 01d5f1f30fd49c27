/*
 * Checks that downloads and unpacked files fit on their disks before they are written. Bookings
 * are kept per device, so folders on the same disk share one account made of the space free at its
 * first booking and the bytes promised since. A download is booked first and each archive then
 * books its unpacked size, all under one mutex because unpackings run side by side. Helpers
 * estimate the size from an archive listing and recognise a full disk after a failure.
 */
#include "install/staging_space.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;

// The allocation unit of the usual file systems (ext4, APFS, tmpfs on most machines).
constexpr std::uint64_t kBlock = 4096;

// Stops at the largest value instead of wrapping round, so a huge claimed size cannot turn into a
// small sum that seems to fit.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

Result<std::uint64_t> free_in(const fs::path& folder) {
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  if (ec) return make_error(ec).prefixed("cannot tell the free space in " + folder.string() + ": ");
  // `available` is what an unprivileged process may use, which can be less than `free`.
  return space.available;
}

Error no_room(const fs::path& folder, const std::string& why, int os_code = 0) {
  return make_error(ErrorKind::kDiskFull,
                    fmt::format("not enough free space in {:?}: {}", folder.string(), why),
                    os_code);
}

}  // namespace

// The caller must hold mutex_. try_emplace leaves an existing account alone, so free_at_start
// stays at the value of the first booking and `free_now` is ignored afterwards. Null means the
// device could not be told.
UnpackSpace::Disk* UnpackSpace::disk_of(const fs::path& folder, std::uint64_t free_now) {
  // "." names the folder itself even where `folder` is a link to another disk.
  const auto id = platform::entry_id(folder / ".");
  if (!id) return nullptr;
  return &disks_.try_emplace(id->device, Disk{.free_at_start = free_now, .booked = 0})
              .first->second;
}

Result<void> UnpackSpace::book_download(const fs::path& cache_dir, std::uint64_t bytes) {
  const auto free_now = free_in(cache_dir);
  if (!free_now) return free_now.error();
  if (*free_now < bytes) {
    return no_room(cache_dir,
                   fmt::format("the download needs {} bytes, {} bytes are free", bytes, *free_now));
  }
  const std::lock_guard lock(mutex_);
  if (Disk* disk = disk_of(cache_dir, *free_now)) disk->booked = add(disk->booked, bytes);
  return {};
}

// Adds to an account that already exists and does nothing for an unknown disk: it has no
// free-space figure to open one with.
void UnpackSpace::add_download(const fs::path& cache_dir, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  const auto id = platform::entry_id(cache_dir / ".");
  if (!id) return;
  if (const auto disk = disks_.find(id->device); disk != disks_.end()) {
    disk->second.booked = add(disk->second.booked, bytes);
  }
}

void UnpackSpace::release(const fs::path& folder, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  const auto id = platform::entry_id(folder / ".");
  if (!id) return;
  if (const auto disk = disks_.find(id->device); disk != disks_.end()) {
    // Capped at what is booked, since an unsigned subtraction below 0 would wrap to a huge number.
    disk->second.booked -= std::min(disk->second.booked, bytes);
  }
}

Result<void> UnpackSpace::book_unpacking(const fs::path& folder, std::string_view what,
                                         std::uint64_t bytes) {
  const auto free_now = free_in(folder);
  if (!free_now) return free_now.error();
  // Tests the space as it is now, which also counts what other programs have used since the first
  // booking.
  if (*free_now < bytes) {
    return no_room(folder, fmt::format("unpacking {} needs {} bytes, {} bytes are free", what,
                                       bytes, *free_now));
  }
  const std::lock_guard lock(mutex_);
  Disk* disk = disk_of(folder, *free_now);
  // Without a device there is no shared account, and the test above is the only one made.
  if (!disk) return {};
  // The downloads may still be on their way, and what other archives unpacked stays until the
  // commit: all of it must fit in what this disk had free before.
  if (add(disk->booked, bytes) > disk->free_at_start) {
    return no_room(folder,
                   fmt::format("unpacking {} needs {} bytes beside the {} bytes this install "
                               "downloads and unpacks on the same disk, {} bytes were free",
                               what, bytes, disk->booked, disk->free_at_start));
  }
  // Plain addition cannot overflow here: the sum was just found to be no more than free_at_start.
  disk->booked += bytes;
  return {};
}

std::uint64_t unpacked_size(const std::vector<util::ArchiveEntry>& entries) {
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    // Whole blocks: 5000 bytes take 2, 4096 take 1, an empty file none and a folder 1. Dividing
    // first avoids the overflow that size + 4095 could cause.
    const std::uint64_t blocks =
        entry.directory ? 1 : entry.size / kBlock + (entry.size % kBlock == 0 ? 0 : 1);
    total = add(total, blocks > std::numeric_limits<std::uint64_t>::max() / kBlock
                           ? std::numeric_limits<std::uint64_t>::max()
                           : blocks * kBlock);
  }
  return total;
}

Error unpacking_failure(const Error& failed, const fs::path& folder, std::string_view what,
                        std::uint64_t bytes) {
  const auto free_now = free_in(folder);
  // What the tool wrote stays until the staging is removed: a disk it filled shows no room.
  const bool full = failed.kind == ErrorKind::kDiskFull || (free_now && *free_now < kBlock);
  if (!full) return failed;
  return no_room(folder,
                 fmt::format("unpacking {} ran out of space ({} bytes needed, {} bytes are free)",
                             what, bytes, free_now ? *free_now : 0),
                 failed.os_code);
}

}  // namespace orbinet::install
