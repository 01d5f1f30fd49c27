/*
 * Keeps the PIDs of running children in one set behind one mutex. start_registered adds a PID,
 * wait_registered takes it out between the child's end and its reaping, and terminate_children
 * signals those still in the set.
 */
#include <cerrno>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <system_error>

#include "platform/children.h"

namespace orbinet::platform {
namespace {

std::mutex& children_mutex() {
  static std::mutex m;
  return m;
}

std::set<pid_t>& children() {
  static std::set<pid_t> c;
  return c;
}

void unregister_child(pid_t pid) {
  const std::lock_guard lock(children_mutex());
  children().erase(pid);
}

}  // namespace

Result<pid_t> start_registered(const std::function<int(pid_t*)>& spawn) {
  const std::lock_guard lock(children_mutex());
  pid_t pid = 0;
  if (const int rc = spawn(&pid); rc != 0) return errno_error(rc);
  children().insert(pid);
  return pid;
}

Result<int> wait_registered(pid_t pid) {
  // WNOWAIT leaves the ended child a zombie: its PID stays taken while it leaves the registry.
  siginfo_t info{};
  int rc = 0;
  // The mutex is not held during this wait, so terminate_children can run meanwhile.
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  // Saved because the calls in between may change errno.
  const int wait_errno = errno;
  unregister_child(pid);
  if (rc < 0) return errno_error(wait_errno);
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) return errno_error();
  return status;
}

Result<void> terminate_children() {
  const std::lock_guard lock(children_mutex());
  Result<void> outcome;
  for (const pid_t pid : children()) {
    // Keeps the first error but still signals the remaining children.
    if (::kill(pid, SIGTERM) != 0 && outcome) outcome = errno_error();
  }
  return outcome;
}

}  // namespace orbinet::platform
