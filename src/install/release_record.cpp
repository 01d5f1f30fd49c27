/*
 * Keeps two version texts in a small JSON file: the installed one and the highest one offered.
 * Reading falls back to empty fields, so a caller gets a usable record even from a missing or
 * damaged file. with_offered changes a copy in memory, and the result lasts only once it is
 * written.
 */
#include "install/release_record.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "parser/version.h"
#include "util/atomic_file.h"
#include "util/small_file.h"

namespace orbinet::install {
namespace {

// A record is two short versions; anything larger is not one.
constexpr std::size_t kRecordLimit = 64 * 1024;

}  // namespace

ReleaseRecord read_release_record(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
  const auto text = util::read_small_file(file, kRecordLimit, util::Links::kRefuse);
  // A failed read and a syntax error both end up as something other than an object, and no
  // exception is thrown.
  const auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!json.is_object()) {
    logger(target::kMain)
        .warn("the version record {:?} is unreadable, so it is not used", file.string());
    return {};
  }
  ReleaseRecord record;
  // The fields are read independently: a missing or non-text one stays at its default without
  // spoiling the other.
  if (const auto it = json.find("installed"); it != json.end() && it->is_string()) {
    record.installed = it->get<std::string>();
  }
  if (const auto it = json.find("highestSigned"); it != json.end() && it->is_string()) {
    record.highest_signed = it->get<std::string>();
  }
  return record;
}

Result<void> write_release_record(const std::filesystem::path& file, const ReleaseRecord& record) {
  const nlohmann::ordered_json json = {{"installed", record.installed},
                                       {"highestSigned", record.highest_signed}};
  return util::write_file_atomically(
      file, json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// For callers that go on without the record: a failed write becomes a warning.
void save_release_record(const std::filesystem::path& file, const ReleaseRecord& record) {
  if (auto saved = write_release_record(file, record); !saved) {
    logger(target::kMain)
        .warn("could not record the versions in {:?}: {}", file.string(), saved.error().message);
  }
}

ReleaseRecord with_offered(ReleaseRecord record, const std::string& offered) {
  const auto known = parser::Version::parse(record.highest_signed);
  const auto version = parser::Version::parse(offered);
  // The mark only moves up. With 1.4.0 stored, an offer of 1.5.0 replaces it and 1.3.0 does not.
  // An offer that does not parse is ignored, while a stored text that does not parse gives way to
  // any offer that does.
  if (version && (!known || *known < *version)) record.highest_signed = offered;
  return record;
}

}  // namespace orbinet::install
