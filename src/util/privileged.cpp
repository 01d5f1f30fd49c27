/*
 * Joins a program and its arguments into one /bin/sh command line, quoted word by word because
 * run_elevated takes a single text, and maps the result to the program's output or to an error
 * that is never blank.
 */
#include "util/privileged.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"

namespace orbinet::util {

std::string shell_quote(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  // An empty word must fall through to the quoting below: it becomes '' and stays an argument,
  // where bare it would vanish from the command line.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // written and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

Result<std::string> execute_command_with_gui_sudo(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& elevate) {
  std::string text = shell_quote(program);
  for (const auto& a : args)
    text += " " + shell_quote(a);
  logger(target::kUtil).info("sudo command : {}", text);
  auto ran = platform::run_elevated(elevate, text);
  if (!ran) return ran.error().prefixed("Failed to execute command: ");
  if (ran->exit_code == 0) return lossy_utf8(ran->out);
  // Without a refusal from run_elevated, a non-zero exit is reported as kDiskIo, whatever its
  // cause.
  const auto kind = ran->refusal.value_or(ErrorKind::kDiskIo);
  std::string message = lossy_utf8(ran->err);
  // The prompt's own words when it has any; an empty message would tell nobody anything.
  if (trim(message).empty()) {
    message = ran->exit_code < 0
                  ? "the command " + text + " run as administrator was ended by a signal"
                  : "the command " + text + " run as administrator ended with exit status " +
                        std::to_string(ran->exit_code);
  }
  return make_error(kind, std::move(message));
}

}  // namespace orbinet::util
