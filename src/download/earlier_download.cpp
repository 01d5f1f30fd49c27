#include "download/earlier_download.h"

#include <algorithm>

#include "core/redact.h"
#include "platform/file_io.h"

namespace orbinet::download {
namespace {

// The file of an earlier download, continued where it stopped: only a plain file of its own,
// never through a link of either kind.
std::optional<UniqueFd> open_existing(const std::filesystem::path& path) {
  auto fd = platform::open_for_update(path);
  if (!fd) return std::nullopt;
  const auto info = platform::file_info(fd->get());
  if (!info || !info->regular || info->links != 1) return std::nullopt;
  return std::move(*fd);
}

// Where each part continues, when the state an earlier download recorded is about this address
// and size (the feed's, when it gives one), has a validator or a digest to judge it, and fits
// the file on disk. Whether the server still holds that copy its first answer tells.
std::optional<std::vector<std::uint64_t>> resume_points(const ResumeState& saved,
                                                        const std::string& url, const Plan& plan,
                                                        bool verified,
                                                        const std::filesystem::path& path) {
  if ((saved.validator.empty() && !verified) || plan.total == 0 ||
      redact_address(saved.url) != redact_address(url) || saved.size != plan.total) {
    return std::nullopt;
  }
  const auto ranges = plan.ranges();
  if (saved.next.size() != ranges.size()) return std::nullopt;
  std::uint64_t furthest = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto next = saved.next[i];
    if (next < ranges[i].first || next > ranges[i].last + 1) return std::nullopt;
    furthest = std::max(furthest, next);
  }
  const auto info = platform::entry_info(path);
  if (!info || !info->regular || info->size < furthest) return std::nullopt;
  return saved.next;
}

}  // namespace

std::optional<EarlierDownload> earlier_download(const std::optional<ResumeState>& saved,
                                                const std::string& url, std::uint64_t expected,
                                                bool one_stream, bool verified,
                                                const std::filesystem::path& path) {
  if (!saved || (expected > 0 && saved->size != expected)) return std::nullopt;
  const Plan plan = one_stream ? one_part(saved->size) : plan_parts(saved->size);
  auto next = resume_points(*saved, url, plan, verified, path);
  if (!next) return std::nullopt;
  auto file = open_existing(path);
  if (!file) return std::nullopt;
  return EarlierDownload{.plan = plan, .next = std::move(*next), .file = std::move(*file)};
}

LeadRequest lead_request(const std::optional<EarlierDownload>& resume, const std::string& validator,
                         const Plan& plan) {
  if (resume) {
    const auto ranges = resume->plan.ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (resume->next[i] <= ranges[i].last) {
        return {.range = Range{resume->next[i], ranges[i].last}, .if_range = validator};
      }
    }
    const auto last = resume->plan.total - 1;
    return {.range = Range{last, last}, .if_range = validator};
  }
  if (plan.total == 0 || plan.parts == 1) return {};
  return {.range = plan.ranges().front(), .if_range = {}};
}

}  // namespace orbinet::download
