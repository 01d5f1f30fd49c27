// The process-wide log: one spdlog logger per target, all writing through one shared sink so
// that standard output and the log file receive the same lines in the same order.
#pragma once

#include <filesystem>
#include <string_view>

#include <spdlog/logger.h>

#include "core/error.h"

namespace orbinet {

namespace target {
inline constexpr std::string_view kMain = "orbinet";
inline constexpr std::string_view kParser = "orbinet::parser";
inline constexpr std::string_view kDownload = "orbinet::download";
inline constexpr std::string_view kReport = "orbinet::report";
inline constexpr std::string_view kUtil = "orbinet::util";
}  // namespace target

// The log file never holds more: at start a larger one is replaced by a fresh file, and while a
// run writes it the oldest lines make room for the newest.
inline constexpr std::uintmax_t kLogFileLimit = 40'000;

// The logger for a target; records go nowhere until configure_logging has run.
spdlog::logger& logger(std::string_view target);

struct LogSettings {
  spdlog::level::level_enum level = spdlog::level::info;
  std::filesystem::path file;  // created with its parent directories when missing
  bool to_stdout = true;
};

// Installs the outputs and the level. Fails when the log directory or file cannot be made.
Result<void> configure_logging(const LogSettings& settings);

// Detaches every output and flushes; used at exit and between tests.
void shutdown_logging();

}  // namespace orbinet
