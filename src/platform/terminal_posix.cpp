/*
 * Asks isatty, so output sent to a pipe or file gives false.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace orbinet::platform {

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace orbinet::platform
