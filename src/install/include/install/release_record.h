// The versions this machine has installed and has been offered by signed feeds, kept in the
// product's data folder: a replayed older feed is held against them.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace orbinet::install {

struct ReleaseRecord {
  std::string installed;       // the version the last successful install placed
  std::string highest_signed;  // the newest version a signed feed has offered
  friend bool operator==(const ReleaseRecord&, const ReleaseRecord&) = default;
};

// What `file` records; a missing file records nothing, and so does an unreadable one, which is
// logged.
ReleaseRecord read_release_record(const std::filesystem::path& file);
// Replaces the record all at once.
Result<void> write_release_record(const std::filesystem::path& file, const ReleaseRecord& record);
// The same where a record that cannot be written weakens only the refusal of older feeds: the
// failure is logged, not returned.
void save_release_record(const std::filesystem::path& file, const ReleaseRecord& record);

// `record` with `offered` as its highest signed version when it is newer (or none was known).
ReleaseRecord with_offered(ReleaseRecord record, const std::string& offered);

}  // namespace orbinet::install
