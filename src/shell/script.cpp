#include "shell/script.h"

#include <nlohmann/json.hpp>

namespace orbinet::shell {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out = nlohmann::json(std::string(text))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // JSON allows these raw; older script engines end a line at them.
  replace_all(out, "\xE2\x80\xA8", "\\u2028");
  replace_all(out, "\xE2\x80\xA9", "\\u2029");
  replace_all(out, "</", "<\\/");
  return out;
}

}  // namespace orbinet::shell
