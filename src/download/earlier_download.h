// Whether a download continues what an earlier one left, and from where: private to the module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "download/lead.h"
#include "download/plan.h"
#include "download/resume.h"

namespace orbinet::download {

// An earlier download to continue: its plan, where each part goes on, and its file.
struct EarlierDownload {
  Plan plan;
  std::vector<std::uint64_t> next;
  UniqueFd file;
};

// The earlier download recorded beside `path` that this one continues, when it is about this
// address and size, has a validator or a digest to judge it, and its file is a plain one of its
// own that still holds what it recorded.
std::optional<EarlierDownload> earlier_download(const std::optional<ResumeState>& saved,
                                                const std::string& url, std::uint64_t expected,
                                                bool one_stream, bool verified,
                                                const std::filesystem::path& path);

// The first request of a round: where a continued file goes on (its first unfinished part, or
// its last byte to learn that the copy is the same), else the first part of a file in parts,
// else the whole file with a plain GET: a shared cache keeps whole answers, not ranges.
LeadRequest lead_request(const std::optional<EarlierDownload>& resume, const std::string& validator,
                         const Plan& plan);

}  // namespace orbinet::download
