#include "download/resume.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/redact.h"
#include "core/text.h"
#include "util/atomic_file.h"
#include "util/small_file.h"

namespace orbinet::download {
namespace {

namespace fs = std::filesystem;

// A real state is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxStateSize = std::size_t{64} << 10U;

// nullopt means malformed, while an empty validator is a valid result. A "validator" that is no
// string is refused without trying the hexadecimal form.
std::optional<std::string> read_validator(const nlohmann::json& json) {
  if (const auto text = json.find("validator"); text != json.end()) {
    if (!text->is_string()) return std::nullopt;
    return text->get<std::string>();
  }
  const auto hex = json.find("validator_hex");
  if (hex == json.end() || !hex->is_string()) return std::nullopt;
  const auto& digits = hex->get_ref<const std::string&>();
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned byte = 0;
    const auto [ptr, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    // from_chars stops at the first bad character without an error: of "4g" it takes the 4, and
    // only the end pointer shows that something was left over.
    if (ec != std::errc() || ptr != digits.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

}  // namespace

fs::path resume_file_of(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".orbinet-resume");
}

std::optional<ResumeState> read_resume_state(const fs::path& file) {
  const auto text =
      util::read_small_file(resume_file_of(file), kMaxStateSize, util::Links::kRefuse);
  if (!text) return std::nullopt;
  // With exceptions off, a parse error gives a discarded value, which is no object either.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  ResumeState state;
  const auto url = json.find("url");
  const auto size = json.find("size");
  const auto next = json.find("next");
  // The parser marks negative and fractional numbers as other types, so a size of -1 is refused
  // here instead of wrapping to a huge one.
  if (url == json.end() || !url->is_string() || size == json.end() || !size->is_number_unsigned() ||
      next == json.end() || !next->is_array()) {
    return std::nullopt;
  }
  const auto validator = read_validator(json);
  if (!validator) return std::nullopt;
  state.url = url->get<std::string>();
  state.size = size->get<std::uint64_t>();
  state.validator = *validator;
  for (const auto& n : *next) {
    if (!n.is_number_unsigned()) return std::nullopt;
    state.next.push_back(n.get<std::uint64_t>());
  }
  return state;
}

Result<void> write_resume_state(const fs::path& file, const ResumeState& state) {
  // The cache keeps no credentials: the address is compared in its redacted form.
  nlohmann::json json = {
      {"url", redact_address(state.url)}, {"size", state.size}, {"next", state.next}};
  // A header may hold any byte (an ETag of 0xFF, say), and JSON text only UTF-8: such a validator
  // is kept as hexadecimal instead, byte for byte.
  if (is_valid_utf8(state.validator)) {
    json["validator"] = state.validator;
  } else {
    std::string hex;
    for (const char c : state.validator)
      hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    json["validator_hex"] = hex;
  }
  // The address was checked as text when the download began.
  return util::write_file_atomically(
      resume_file_of(file), json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void forget_resume_state(const fs::path& file) {
  std::error_code ec;
  fs::remove(resume_file_of(file), ec);
}

}  // namespace orbinet::download
