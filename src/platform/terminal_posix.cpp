/*
 * Tells whether standard output is a terminal, and reads one line from standard input with echo
 * off. The terminal's settings are saved before the prompt and put back after the line; with piped
 * input, neither the settings nor the prompt come into play.
 */
#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace orbinet::platform {

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> read_secret_line(std::string_view prompt) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    (void)std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    (void)std::fflush(stderr);
  }
  // Byte by byte, so that nothing after the line is taken from the input.
  std::string line;
  // Tells an empty line from no input: a lone line break gives an empty string, end of input
  // before any byte gives nullopt. A last line without a break is still returned.
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (quiet) {
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    (void)std::fputc('\n', stderr);
    (void)std::fflush(stderr);
  }
  if (!any) return std::nullopt;
  // Input with CRLF line ends would otherwise leave a carriage return on the secret.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orbinet::platform
