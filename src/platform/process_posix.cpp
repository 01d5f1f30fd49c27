#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/unique_fd.h"
#include "platform/children.h"
#include "platform/own_executable.h"
#include "platform/process.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orbinet::platform {
namespace {

// The program followed by its arguments, as exec wants them; `storage` keeps the texts.
std::vector<char*> argv_of(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& a : storage)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// A pipe whose ends no child inherits. macOS has no pipe2; there every child starts with
// POSIX_SPAWN_CLOEXEC_DEFAULT, so the moment before fcntl gives nothing away.
int cloexec_pipe(std::array<int, 2>& fds) {
#ifdef __APPLE__
  if (::pipe(fds.data()) != 0) return -1;
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = error;
      return -1;
    }
  }
  return 0;
#else
  return ::pipe2(fds.data(), O_CLOEXEC);
#endif
}

// The raw wait status of `pid`, riding out signals.
Result<int> wait_status(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return errno_error();
  return status;
}

// Runs `spawn`; with OnQuit::kEnd the child joins the children that quitting ends as it starts.
// A program is named by its absolute path: none is looked up on PATH, where a program of the same
// name placed earlier would run instead.
Result<pid_t> start(const std::string& program, OnQuit on_quit,
                    const std::function<int(pid_t*)>& spawn) {
  const auto failed = [&](const Error& error) {
    return error.prefixed("cannot run " + program + ": ");
  };
  if (!std::filesystem::path(program).is_absolute()) {
    return failed(make_error(ErrorKind::kInternal, "not an absolute path"));
  }
  if (on_quit == OnQuit::kEnd) {
    auto pid = start_registered(spawn);
    if (!pid) return failed(pid.error());
    return pid;
  }
  pid_t pid = 0;
  if (const int rc = spawn(&pid); rc != 0) return failed(errno_error(rc));
  return pid;
}

// The raw wait status of a child that `start` started with `on_quit`.
Result<int> wait_for(OnQuit on_quit, pid_t pid) {
  return on_quit == OnQuit::kEnd ? wait_registered(pid) : wait_status(pid);
}

// How a child starts: its standard streams as the file actions set them, and every other
// descriptor closed, so it holds none of the installer's (connections, pipes, files) whether or
// not they were opened close-on-exec.
class SpawnSetup {
 public:
  explicit SpawnSetup(short flags) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void open(int fd, const char* path, int mode) {
    posix_spawn_file_actions_addopen(&actions_, fd, path, mode, 0);
  }
  void dup2(int from, int to) {
    posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  int chdir(const std::filesystem::path& dir) {
    return posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
  }

  // Starts `argv` (its program an absolute path, never looked up on PATH).
  int spawn(pid_t* pid, char* const* argv) {
#ifndef __APPLE__
    // After the standard streams are in place; close_range where the kernel has it.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
    return posix_spawn(pid, argv[0], &actions_, &attr_, argv, environ);
  }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
};

// Starts `program` with every standard stream on /dev/null: no input, so an archive that asks
// for a password fails instead of waiting for ever; no output of ours held open.
Result<pid_t> spawn_quietly(const std::filesystem::path& program,
                            const std::vector<std::string>& args, short flags, OnQuit on_quit) {
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  const auto argv = argv_of(storage);

  SpawnSetup setup(flags);
  setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  setup.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
  return start(storage[0], on_quit, [&](pid_t* out) { return setup.spawn(out, argv.data()); });
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  char path[PATH_MAX];
  std::filesystem::path exe;
  if (own_executable(path, sizeof path) == 0) exe = path;
  if (!exe.has_parent_path()) return make_error("cannot find the running executable");
  return exe;
}

Result<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  if (!exe) return exe.error();
  return exe->parent_path();
}

Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  const auto pid = spawn_quietly(program, args, POSIX_SPAWN_SETSID, OnQuit::kKeep);
  if (!pid) return pid.error();
  // Reaped in the background so it never lingers as a zombie while we run.
  std::thread([pid = *pid] { (void)wait_status(pid); }).detach();
  return {};
}

Result<std::optional<int>> run_and_wait(const std::filesystem::path& program,
                                        const std::vector<std::string>& args) {
  const auto spawned = spawn_quietly(program, args, 0, OnQuit::kEnd);
  if (!spawned) return spawned.error();
  const auto status = wait_for(OnQuit::kEnd, *spawned);
  if (!status) return status.error();
  if (WIFEXITED(*status)) return std::optional<int>(WEXITSTATUS(*status));
  return std::optional<int>();
}

Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             OnQuit on_quit, const std::filesystem::path& working_dir) {
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  const auto argv = argv_of(storage);

  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (cloexec_pipe(out_pipe) != 0) return errno_error();
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (cloexec_pipe(err_pipe) != 0) return errno_error();
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  SpawnSetup setup(0);
  setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  setup.dup2(out_write.get(), STDOUT_FILENO);
  setup.dup2(err_write.get(), STDERR_FILENO);
  // Never run elsewhere than asked: "." may be all the program is told of its destination.
  if (!working_dir.empty()) {
    if (const int rc = setup.chdir(working_dir); rc != 0) return errno_error(rc);
  }
  const auto spawned =
      start(program, on_quit, [&](pid_t* out) { return setup.spawn(out, argv.data()); });
  if (!spawned) return spawned.error();
  const pid_t pid = *spawned;
  out_write.reset();
  err_write.reset();

  // Both pipes are drained together, so a program that fills one cannot stall on it.
  Captured captured;
  std::array<pollfd, 2> fds = {pollfd{out_read.get(), POLLIN, 0},
                               pollfd{err_read.get(), POLLIN, 0}};
  std::array<char, 4096> buf{};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        (i == 0 ? captured.out : captured.err).append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  const auto status = wait_for(on_quit, pid);
  if (!status) return status.error();
  captured.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return captured;
}

}  // namespace orbinet::platform
