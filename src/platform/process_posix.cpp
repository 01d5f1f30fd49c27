#include <array>
#include <cerrno>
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
Result<pid_t> start(OnQuit on_quit, const std::function<int(pid_t*)>& spawn) {
  if (on_quit == OnQuit::kEnd) return start_registered(spawn);
  pid_t pid = 0;
  if (const int rc = spawn(&pid); rc != 0) return errno_error(rc);
  return pid;
}

// The raw wait status of a child that `start` started with `on_quit`.
Result<int> wait_for(OnQuit on_quit, pid_t pid) {
  return on_quit == OnQuit::kEnd ? wait_registered(pid) : wait_status(pid);
}

// Starts `program` with every standard stream on /dev/null: no input, so an archive that asks
// for a password fails instead of waiting for ever; no output of ours held open.
Result<pid_t> spawn_quietly(const std::filesystem::path& program,
                            const std::vector<std::string>& args, short flags, OnQuit on_quit) {
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  const auto argv = argv_of(storage);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, flags);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto pid = start(on_quit, [&](pid_t* out) {
    return posix_spawnp(out, storage[0].c_str(), &actions, &attr, argv.data(), environ);
  });
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return make_error("cannot find the running executable");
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
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return errno_error();
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return errno_error();
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // Never run elsewhere than asked: "." may be all the program is told of its destination.
  if (!working_dir.empty()) {
    if (const int rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
        rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return errno_error(rc);
    }
  }
  const auto spawn = [&](pid_t* out) {
    return posix_spawnp(out, program.c_str(), &actions, nullptr, argv.data(), environ);
  };
  const auto spawned = start(on_quit, spawn);
  posix_spawn_file_actions_destroy(&actions);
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
