// Room on the disks an install writes to. Its downloads and every archive it unpacks stay until
// the update is committed, so each is booked against what the file system had free before the
// run wrote anything there; an archive's unpacked size is known from its listing before the tool
// writes a byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "util/archive_listing.h"

namespace orbinet::install {

class UnpackSpace {
 public:
  // Books the `bytes` the downloads still need in `cache_dir`; "not enough free space in …"
  // when they do not fit in what is free there now.
  Result<void> book_download(const std::filesystem::path& cache_dir, std::uint64_t bytes);
  // A download whose size only its end told (the feed gave none): its bytes count from now on.
  void add_download(const std::filesystem::path& cache_dir, std::uint64_t bytes);
  // Books the `bytes` unpacking `what` (as the message names it) writes into `folder`. They must
  // fit in what is free there now, and beside everything booked before on the same file system
  // in what it had free when the first of them was booked. Safe from any thread.
  Result<void> book_unpacking(const std::filesystem::path& folder, std::string_view what,
                              std::uint64_t bytes);
  // Gives back `bytes` booked in `folder` for work that was undone and removed.
  void release(const std::filesystem::path& folder, std::uint64_t bytes);

 private:
  struct Disk {
    std::uint64_t free_at_start = 0;
    std::uint64_t booked = 0;
  };
  // The file system holding `folder`, measured now if it is the first booking there; nothing
  // when it cannot be told.
  Disk* disk_of(const std::filesystem::path& folder, std::uint64_t free_now);

  std::mutex mutex_;
  std::map<std::uint64_t, Disk> disks_;  // by device
};

// What unpacking `entries` takes on a disk: each file in whole blocks, and a block per folder.
std::uint64_t unpacked_size(const std::vector<util::ArchiveEntry>& entries);

// The failed unpacking of `what` into `folder`, which needed `bytes`, as the user reads it:
// "not enough free space in …" when the disk ran out (the tool said so, or nothing is free there
// now), else `failed` as it is.
Error unpacking_failure(const Error& failed, const std::filesystem::path& folder,
                        std::string_view what, std::uint64_t bytes);

}  // namespace orbinet::install
