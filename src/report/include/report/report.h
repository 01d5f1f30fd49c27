// The error report: where it goes (asked at the start of every install) and the upload of the
// installer's compressed log after a failed one. Both are best effort and never reach the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.h"

namespace orbinet::report {

// Where the two requests go and how long they may take: the product's settings, made in main;
// tests point them at a local server.
struct ReportSettings {
  std::string config_origin;  // e.g. "https://bugreport.example.com", no trailing "/"
  std::string sender;         // the placeholder sender address of every report
  std::chrono::milliseconds timeout{30000};
};

// Asks the report configuration server for the upload address of installer `app_id`
// ("<app_id>.installer") at `version`. The non-empty address, or a failure.
boost::asio::awaitable<Result<std::string>> get_bug_report_config(std::string app_id,
                                                                  std::string version,
                                                                  ReportSettings settings);

// Uploads the end of the installer's log (kReportedLogLimit), addresses redacted, gzipped, to
// `url`. Failures end it quietly (logged at most).
boost::asio::awaitable<void> report_error_to_server(std::string url, std::string app_id,
                                                    std::string name, std::string version,
                                                    ReportSettings settings);

// The most of the log one report carries: its end, where a failed run's lines are.
inline constexpr std::uint64_t kReportedLogLimit = std::uint64_t{1} << 20U;

// The file's last `limit` bytes at most, starting at a line's start.
Result<std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t limit);

// `content` as one gzip stream: no name, modification time 0, level 6.
Result<std::vector<std::uint8_t>> compress_bytes(std::string_view content);

// The whole file as one gzip stream.
Result<std::vector<std::uint8_t>> compress_file_to_bytes(const std::filesystem::path& file);

}  // namespace orbinet::report
