// A small file system of its own, for tests of a full disk.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <utility>

namespace orbinet::testing {

// A 64 KiB file system (or as `options` say: "size=1m,nr_inodes=16") mounted at `at` (created)
// until the end of the scope; `mounted` is false where this machine does not allow it, and `why`
// says why.
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path at, const std::string& options = "size=64k")
      : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace orbinet::testing
