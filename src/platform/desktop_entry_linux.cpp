#include <string>
#include <system_error>

#include "platform/desktop_entry.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace orbinet::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::uintmax_t kLargestIcon = std::uintmax_t{8} << 20U;

bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A value of the "string" and "localestring" types: backslashes escaped.
std::string entry_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One argument of an Exec key: quoted when it holds anything the launcher would split or
// interpret, the quoted form's own escapes added, then the value's.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';  // a field code otherwise
    out += c;
  }
  if (quote) out += '"';
  return entry_value(out);
}

Result<fs::path> data_home() {
  auto dir = app_data_dir();  // $XDG_DATA_HOME, else ~/.local/share
  if (!dir) return dir.error();
  return *dir;
}

// Replaces `file` with `content` all at once.
Result<void> write_whole(const fs::path& file, std::string_view content) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return make_error(ec).prefixed("cannot create " + file.parent_path().string() + ": ");
  if (auto written = replace_file(file, content, 0644); !written) {
    return written.error().prefixed("cannot write " + file.string() + ": ");
  }
  return {};
}

// The bundle's own icon (an application folder's .DirIcon) when it is a PNG file, else nothing.
std::string bundle_icon(const fs::path& bundle) {
  const auto file = bundle / ".DirIcon";
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return {};
  const auto size = fs::file_size(file, ec);
  if (ec || size > kLargestIcon || size < kPngSignature.size()) return {};
  const auto fd = open_for_reading(file, Links::kRefuse);
  if (!fd) return {};
  std::string bytes(size, '\0');
  const auto got = read_all(fd->get(), bytes);
  if (!got || *got < bytes.size()) return {};
  return bytes.starts_with(kPngSignature) ? bytes : std::string();
}

}  // namespace

Result<std::vector<fs::path>> desktop_files(std::string_view app_id) {
  if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id.starts_with('.') ||
      has_control(app_id)) {
    return make_error(ErrorKind::kBadInput, "the application id is not a file name");
  }
  auto home = data_home();
  if (!home) return home.error();
  const std::string id(app_id);
  return std::vector<fs::path>{*home / "applications" / (id + ".desktop"),
                               *home / "icons/hicolor/256x256/apps" / (id + ".png")};
}

Result<std::vector<fs::path>> add_to_desktop(const DesktopApp& app) {
  auto files = desktop_files(app.app_id);
  if (!files) return files.error();
  const auto run = app.bundle / "AppRun";
  for (const std::string_view text : {std::string_view(app.name), std::string_view(run.native()),
                                      std::string_view(app.uninstaller.native())}) {
    if (has_control(text)) {
      return make_error(ErrorKind::kBadInput, "a control character in a menu entry's value");
    }
  }
  std::string icon = bundle_icon(app.bundle);
  if (icon.empty()) icon = app.fallback_icon;
  const auto& entry = (*files)[0];
  const auto& icon_file = (*files)[1];
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + entry_value(app.name) + "\n";
  text += "Exec=" + exec_argument(run.native()) + "\n";
  if (!icon.empty()) text += "Icon=" + entry_value(icon_file.native()) + "\n";
  text += "Terminal=false\nCategories=Utility;\nActions=uninstall;\n\n";
  text += "[Desktop Action uninstall]\n";
  text += "Name=" + entry_value("Uninstall " + app.name) + "\n";
  text += "Exec=" + exec_argument(app.uninstaller.native()) + " --uninstall\n";

  std::vector<fs::path> written;
  if (!icon.empty()) {
    if (auto w = write_whole(icon_file, icon); !w) return w.error();
    written.push_back(icon_file);
  }
  if (auto w = write_whole(entry, text); !w) return w.error();
  written.push_back(entry);
  return written;
}

}  // namespace orbinet::platform
