#include <mutex>
#include <set>
#include <signal.h>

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

}  // namespace

void register_child(pid_t pid) {
  const std::lock_guard lock(children_mutex());
  children().insert(pid);
}

void unregister_child(pid_t pid) {
  const std::lock_guard lock(children_mutex());
  children().erase(pid);
}

void terminate_children() {
  const std::lock_guard lock(children_mutex());
  for (const pid_t pid : children())
    ::kill(pid, SIGTERM);
}

}  // namespace orbinet::platform
