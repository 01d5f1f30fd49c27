// The installer's front. An install needs libraries whose loading takes most of a start (curl
// alone brings some thirty); --help and --version need none of them and are answered here, and
// any other start becomes the installer beside this file, in this same process.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/usage.h"
#include "core/build_settings.h"
#include "platform/exec_beside.h"

namespace {

int put(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orbinet;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return put(std::string(build::kInstallerName) + ' ' + std::string(build::kVersion) + '\n');
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return put(app::usage_text(app::program_name(argv[0]), build::kProductName));
  }
  const int error = platform::exec_beside(ORBINET_ENGINE_NAME, argv);
  std::fprintf(stderr, "%.*s: cannot start: cannot run %s beside this program: %s\n",
               static_cast<int>(build::kInstallerName.size()), build::kInstallerName.data(),
               ORBINET_ENGINE_NAME, std::strerror(error));
  return 1;
}
