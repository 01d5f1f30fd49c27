#include "download/resume.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/small_file.h"

namespace orbinet::download {
namespace {

namespace fs = std::filesystem;

// A real state is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxStateSize = std::size_t{64} << 10U;

}  // namespace

fs::path resume_file_of(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".orbinet-resume");
}

std::optional<ResumeState> read_resume_state(const fs::path& file) {
  const auto text =
      util::read_small_file(resume_file_of(file), kMaxStateSize, util::Links::kRefuse);
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  ResumeState state;
  const auto url = json.find("url");
  const auto size = json.find("size");
  const auto validator = json.find("validator");
  const auto next = json.find("next");
  if (url == json.end() || !url->is_string() || size == json.end() || !size->is_number_unsigned() ||
      validator == json.end() || !validator->is_string() || next == json.end() ||
      !next->is_array()) {
    return std::nullopt;
  }
  state.url = url->get<std::string>();
  state.size = size->get<std::uint64_t>();
  state.validator = validator->get<std::string>();
  for (const auto& n : *next) {
    if (!n.is_number_unsigned()) return std::nullopt;
    state.next.push_back(n.get<std::uint64_t>());
  }
  return state;
}

Result<void> write_resume_state(const fs::path& file, const ResumeState& state) {
  const nlohmann::json json = {{"url", state.url},
                               {"size", state.size},
                               {"validator", state.validator},
                               {"next", state.next}};
  return util::write_file_atomically(resume_file_of(file), json.dump());
}

void forget_resume_state(const fs::path& file) {
  std::error_code ec;
  fs::remove(resume_file_of(file), ec);
}

}  // namespace orbinet::download
