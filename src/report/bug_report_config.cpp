/*
 * Turns the server's JSON answer into a version and an address, or a kBadInput error that names
 * the problem. A parser callback notes repeated members while the text is read, since the finished
 * document can no longer show them; the checks on shape and types follow.
 */
#include "report/bug_report_config.h"

#include <exception>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace orbinet::report {

Result<std::pair<std::uint32_t, std::string>> decode_bug_report_config(std::string_view body) {
  using nlohmann::json;
  bool duplicated = false;
  std::set<std::string> seen;
  // The library keeps the last of two equal keys; a duplicate must make the answer unusable.
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // The root object's own keys arrive at depth 1. In {"a":{"version":1},"version":2} the inner
    // key has depth 2 and is not counted.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if ((key == "version" || key == "server_url") && !seen.insert(key).second) {
        duplicated = true;
      }
    }
    // False would drop the element from the document.
    return true;
  };
  json doc;
  try {
    doc = json::parse(body, watch);
  } catch (const std::exception& e) {
    return make_error(ErrorKind::kBadInput, std::string("invalid bug report config: ") + e.what());
  }
  if (duplicated)
    return make_error(ErrorKind::kBadInput, "invalid bug report config: duplicated member");
  if (!doc.is_object())
    return make_error(ErrorKind::kBadInput, "invalid bug report config: not an object");
  const auto version = doc.find("version");
  const auto server_url = doc.find("server_url");
  if (version == doc.end() || server_url == doc.end()) {
    return make_error(ErrorKind::kBadInput, "invalid bug report config: missing member");
  }
  // Rejects -1 and 2.0 by type and 4294967296 by range, so the narrowing cast below loses nothing.
  if (!version->is_number_unsigned() ||
      version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return make_error(ErrorKind::kBadInput,
                      "invalid bug report config: version is not an unsigned 32-bit integer");
  }
  if (!server_url->is_string())
    return make_error(ErrorKind::kBadInput, "invalid bug report config: server_url");
  return std::pair{static_cast<std::uint32_t>(version->get<std::uint64_t>()),
                   server_url->get<std::string>()};
}

}  // namespace orbinet::report
