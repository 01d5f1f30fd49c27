/*
 * Keeps one process-wide copy of the command line behind a mutex. Until set_process_args runs, the
 * list is empty and has_arg finds nothing.
 */
#include "core/process_args.h"

#include <algorithm>
#include <mutex>

namespace orbinet {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_args;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

void set_process_args(std::vector<std::string> args) {
  const std::lock_guard lock(g_mutex);
  g_args = std::move(args);
}

std::vector<std::string> process_args() {
  const std::lock_guard lock(g_mutex);
  // The copy is made before the lock is released.
  return g_args;
}

bool has_arg(std::string_view option) {
  const std::lock_guard lock(g_mutex);
  return std::find(g_args.begin(), g_args.end(), option) != g_args.end();
}

}  // namespace orbinet
