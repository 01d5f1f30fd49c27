#include "core/log.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/text.h"

namespace orbinet {
namespace {

// spdlog spells its levels in lower case and says "warning"; our lines say WARN.
class LevelWord final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& /*tm*/,
              spdlog::memory_buf_t& dest) override {
    const std::string_view word = [&] {
      switch (msg.level) {
        case spdlog::level::trace:
          return std::string_view("TRACE");
        case spdlog::level::debug:
          return std::string_view("DEBUG");
        case spdlog::level::info:
          return std::string_view("INFO");
        case spdlog::level::warn:
          return std::string_view("WARN");
        default:
          return std::string_view("ERROR");
      }
    }();
    dest.append(word.data(), word.data() + word.size());
  }
  [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelWord>();
  }
};

// Messages carry text from outside (addresses, roles, server answers): a line break or an
// escape sequence in it must not forge a log line or reach a terminal raw.
class PrintableMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& /*tm*/,
              spdlog::memory_buf_t& dest) override {
    const std::string text = printable(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<PrintableMessage>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  f->add_flag<LevelWord>('*').add_flag<PrintableMessage>('&').set_pattern(
      "[%Y-%m-%d][%H:%M:%S][%n][%*] %&");
  return f;
}

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;

  static Registry& get() {
    static Registry r;
    return r;
  }
};

}  // namespace

spdlog::logger& logger(std::string_view target) {
  auto& r = Registry::get();
  const std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return *it->second;
  auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  l->set_level(r.level);
  // The error report uploads the file, so every line must reach it at once.
  l->flush_on(spdlog::level::trace);
  return *r.loggers.emplace(std::string(target), std::move(l)).first->second;
}

Result<void> configure_logging(const LogSettings& settings) {
  std::error_code ec;
  const auto dir = settings.file.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("cannot create log directory " + dir.string() + ": " + ec.message());

  // The log is written in place: a link there is replaced, never written through.
  if (std::filesystem::is_symlink(settings.file, ec)) std::filesystem::remove(settings.file, ec);
  // Only checked at start: a long run may grow the file, the next start replaces it.
  const auto size = std::filesystem::file_size(settings.file, ec);
  if (!ec && size > kLogFileLimit) std::filesystem::remove(settings.file, ec);

  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
  try {
    file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(settings.file.string(), false);
  } catch (const spdlog::spdlog_ex& e) {
    return make_error("cannot open log file " + settings.file.string() + ": " + e.what());
  }
  file->set_formatter(make_formatter());

  auto& r = Registry::get();
  const std::lock_guard lock(r.mutex);
  r.level = settings.level;
  for (auto& [name, l] : r.loggers)
    l->set_level(settings.level);
  std::vector<spdlog::sink_ptr> sinks;
  if (settings.to_stdout) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    sinks.push_back(std::move(out));
  }
  sinks.push_back(std::move(file));
  r.sink->set_sinks(std::move(sinks));
  return {};
}

void shutdown_logging() {
  auto& r = Registry::get();
  r.sink->flush();
  r.sink->set_sinks({});
}

}  // namespace orbinet
