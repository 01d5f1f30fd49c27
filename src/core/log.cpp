#include "core/log.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/redact.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace orbinet {

// Here, beside the log's own file calls: core sits below platform, and the log writes its file
// before anything else runs.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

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
// escape sequence in it must not forge a log line or reach a terminal raw, and the credentials
// an address holds never reach the file the error report uploads.
class PrintableMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& /*tm*/,
              spdlog::memory_buf_t& dest) override {
    const std::string text =
        printable(redact_addresses_in(std::string_view(msg.payload.data(), msg.payload.size())));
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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Only this user may read what their installs did (addresses, paths, free space), and the
// descriptor is not handed to the programs the installer starts.
Result<UniqueFd> open_log(const std::filesystem::path& path, int extra_flags = 0) {
  UniqueFd fd(::open(path.c_str(),
                     O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0600));
  if (!fd) return errno_error();
  // A file an earlier version made keeps its mode otherwise.
  if (::fchmod(fd.get(), 0600) != 0) return errno_error();
  return fd;
}

// The log file, never longer than its limit while a run writes it: the line that would pass
// it first makes room by dropping the oldest lines, so the newest half stays. The end of a run
// is what the error report needs, and a run that logs without end still leaves a small file.
class LogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFile(std::filesystem::path path, UniqueFd fd, std::uintmax_t limit)
      : path_(std::move(path)), fd_(std::move(fd)), limit_(limit) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    if (line.size() > line_limit()) line = cut(line);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return;
    // Another installer process replaced the file while making room in it: write to the new one.
    if (st.st_nlink == 0) {
      auto fd = open_log(path_);
      if (!fd || ::fstat(fd->get(), &st) != 0) return;
      fd_ = std::move(*fd);
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size + line.size() > limit_) {
      make_room(size, line, msg);
      return;
    }
    (void)write_all(fd_.get(), line);
  }
  void flush_() override {}  // every line is written at once

 private:
  // A line longer than this is cut, so that one line never takes the whole file.
  [[nodiscard]] std::size_t line_limit() const { return limit_ / 4; }

  [[nodiscard]] std::string cut(std::string_view line) const {
    std::size_t end = line_limit() - 8;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0U) == 0x80U)
      --end;
    return std::string(line.substr(0, end)) + "\u2026\n";
  }

  // The newest lines that fit in half the limit, whole, after a line that says so, then `line`.
  // They go to a new file that then takes the log's name: a reader (the error report) has the
  // old file or the new one, never half of either.
  void make_room(std::uintmax_t size, const std::string& line,
                 const spdlog::details::log_msg& msg) {
    const std::uintmax_t keep = limit_ / 2;
    // One byte before the kept part: when it is a line break, the kept part starts a line.
    const std::uintmax_t from = size > keep ? size - keep - 1 : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    const ssize_t n = ::pread(fd_.get(), tail.data(), tail.size(), static_cast<off_t>(from));
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (from > 0) {
      const auto first = tail.find('\n');
      tail.erase(0, first == std::string::npos ? tail.size() : first + 1);
    }
    const std::string said =
        fmt::format("older lines removed: the log keeps at most {} bytes", limit_);
    const spdlog::details::log_msg note(msg.time, spdlog::source_loc{}, "orbinet",
                                        spdlog::level::info, said);
    spdlog::memory_buf_t formatted;
    formatter_->format(note, formatted);
    const std::string content = std::string(formatted.data(), formatted.size()) + tail + line;

    const auto next =
        std::filesystem::path(path_.string() + "." + std::to_string(::getpid()) + ".new");
    (void)::unlink(next.c_str());
    if (auto fd = open_log(next, O_EXCL)) {
      if (write_all(fd->get(), content) && ::rename(next.c_str(), path_.c_str()) == 0) {
        fd_ = std::move(*fd);
        return;
      }
      (void)::unlink(next.c_str());
    }
    // No new file could be made: the old one starts again, still within the limit.
    if (::ftruncate(fd_.get(), 0) == 0) (void)write_all(fd_.get(), content);
  }

  std::filesystem::path path_;
  UniqueFd fd_;
  std::uintmax_t limit_;
};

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
  // A file past the limit (another program's lines, an older installer's) starts afresh.
  const auto size = std::filesystem::file_size(settings.file, ec);
  if (!ec && size > kLogFileLimit) std::filesystem::remove(settings.file, ec);

  auto fd = open_log(settings.file);
  if (!fd) {
    return make_error("cannot open log file " + settings.file.string() + ": " + fd.error().message);
  }
  auto file = std::make_shared<LogFile>(settings.file, std::move(*fd), kLogFileLimit);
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
