#include "util/privileged.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"

namespace orbinet::util {

std::string shell_quote(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

Result<std::string> execute_command_with_gui_sudo(const std::string& program,
                                                  const std::vector<std::string>& args) {
  std::string text = shell_quote(program);
  for (const auto& a : args)
    text += " " + shell_quote(a);
  logger(target::kUtil).info("sudo command : {}", text);
  auto ran = platform::run_elevated(text);
  if (!ran) return make_error("Failed to execute command: " + ran.error().message);
  if (ran->exit_code != 0) return make_error(lossy_utf8(ran->err));
  return lossy_utf8(ran->out);
}

}  // namespace orbinet::util
