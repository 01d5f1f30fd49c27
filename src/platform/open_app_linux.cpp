#include <array>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/open_app.h"
#include "platform/process.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orbinet::platform {
namespace {

// An AppImage-style bundle starts through its AppRun; the app outlives us in its own session.
bool start_detached(const std::filesystem::path& program) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing of ours: a script that reads our output to its end must not wait for the app.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = program.string();
  std::array<char*, 2> argv = {path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reaped in the background so it never lingers as a zombie while we run.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

void open_app(const std::filesystem::path& bundle) {
  const auto app_run = bundle / "AppRun";
  struct stat st {};
  if (::stat(app_run.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(app_run.c_str(), X_OK) == 0 && start_detached(app_run)) {
    return;
  }
  (void)run_and_wait("xdg-open", {bundle.string()});
}

}  // namespace orbinet::platform
