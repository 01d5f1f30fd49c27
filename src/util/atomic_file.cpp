/*
 * Removes leftover temporary files, replaces a file's content, and creates a file that must not
 * exist yet. Both writers hand the writing to the platform layer and differ in what happens when
 * the name is already taken.
 */
#include "util/atomic_file.h"

#include <cerrno>
#include <system_error>

#include "platform/file_io.h"

namespace orbinet::util {

void remove_abandoned_temporaries(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that cannot be opened sets `ec` and gives an end iterator, so the loop has no turns.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code ignored;
    // symlink_status looks at the entry itself, so a link bearing a temporary's name stays.
    if (platform::is_temporary_name(entry.path().filename().string()) &&
        entry.symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  return platform::replace_file(path, content, 0666);
}

Result<void> create_private_file(const std::filesystem::path& path, std::string_view content) {
  // Made with its final mode, never widened later; linked in, which unlike a rename refuses a
  // name that exists.
  auto temp = platform::write_temporary_beside(path, content, 0600);
  if (!temp) return temp.error();
  auto linked = platform::add_name(*temp, path);
  std::error_code ignored;
  // Runs whether or not the link was made; after success the content lives on under `path`.
  std::filesystem::remove(*temp, ignored);
  if (!linked && linked.error().os_code == EEXIST) return make_error("it exists");
  return linked;
}

}  // namespace orbinet::util
