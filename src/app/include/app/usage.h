// The installer's usage text, shared by the installer and its launcher.
#pragma once

#include <string>
#include <string_view>

namespace orbinet::app {

// {0}: the program's name; {1}: the product's.
inline constexpr std::string_view kUsage =
    R"(Usage: {0} [--silent [--proxy URL] [--proxy-user USER]] [--feed-url URL]
         [--allow-downgrade] [--repair] [--debug]
       {0} --uninstall

Installs {1}: without options in the installer window; with --silent without any window.

  --silent          install unattended: progress on standard output, the failure on standard
                    error; exit status 0 when installed, 1 otherwise
  --proxy URL       with --silent: send every request through this proxy (no credentials in
                    the address)
  --proxy-user USER with --silent: the proxy's user; the password is read from standard input
  --feed-url URL    take the release feed from URL (the FEED_URL variable does the same)
  --allow-downgrade install a release older than the one installed, on purpose
  --repair          install every component and the application again, even those that are
                    installed and unchanged (which an update otherwise keeps)
  --uninstall       remove {1}: the application, its components and its menu entry (the
                    log and the record of versions installed stay)
  --debug           write debug records to the log
  --version         print the installer's name and version
  --help            print this help
)";

// The name the usage gives the program when it was started without one.
inline constexpr std::string_view kProgramName = "orbinet-installer";

// The name the program was started by (a product's package names it after the product).
inline std::string_view program_name(const char* argv0) {
  std::string_view name = argv0 != nullptr ? argv0 : "";
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name.empty() ? kProgramName : name;
}

// The usage with its two names filled in.
inline std::string usage_text(std::string_view program, std::string_view product) {
  std::string out;
  for (std::size_t i = 0; i < kUsage.size();) {
    if (kUsage.substr(i, 3) == "{0}") {
      out += program;
      i += 3;
    } else if (kUsage.substr(i, 3) == "{1}") {
      out += product;
      i += 3;
    } else {
      out += kUsage[i++];
    }
  }
  return out;
}

}  // namespace orbinet::app
