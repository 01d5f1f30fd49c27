// What a download that stopped half-way had written, so that a later attempt or run continues
// it instead of fetching everything again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orbinet::download {

struct ResumeState {
  std::string url;  // stored redacted (core/redact.h)
  std::uint64_t size = 0;
  // The server's ETag (strong only) or else its Last-Modified for the file, sent as If-Range.
  std::string validator;
  // Per planned part, the next byte it needs: every byte from the part's start up to there is
  // written (and flushed before this was recorded).
  std::vector<std::uint64_t> next;
  friend bool operator==(const ResumeState&, const ResumeState&) = default;
};

// The side file beside `file` that holds its state.
std::filesystem::path resume_file_of(const std::filesystem::path& file);

// The state recorded for `file`; nothing when there is none or it cannot be read.
std::optional<ResumeState> read_resume_state(const std::filesystem::path& file);
// Replaces the recorded state all at once: a kill leaves the old state or the new one.
Result<void> write_resume_state(const std::filesystem::path& file, const ResumeState& state);
// The next download of `file` starts from its first byte.
void forget_resume_state(const std::filesystem::path& file);

}  // namespace orbinet::download
