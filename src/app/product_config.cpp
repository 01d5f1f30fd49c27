/*
 * Reads the built-in product configuration, a JSON text, into the fields an install needs.
 * product_app_info takes its six texts through product_value, which prefers a top-level member and
 * falls back to the "mac" object. product_extra_info parses the text separately, keeping key
 * order, and looks at the top level alone.
 */
#include "app/product_config.h"

#include <nlohmann/json.hpp>

namespace orbinet::app {
namespace {

using json = nlohmann::json;

template <class Json>
bool is_set(const Json& v) {
  // Null, false, 0 and "" count as unset; an empty array or object counts as set.
  return !(v.is_null() || v == false || (v.is_number() && v == 0) || v == "");
}

}  // namespace

const json* product_value(const json& config, std::string_view key) {
  if (!config.is_object()) return nullptr;
  // An unset top-level value such as "" lets the "mac" one through, which is returned even if
  // itself empty. The pointer points into `config` and lives no longer than it.
  if (auto it = config.find(key); it != config.end() && is_set(*it)) return &*it;
  if (auto mac = config.find("mac"); mac != config.end() && mac->is_object()) {
    if (auto it = mac->find(key); it != mac->end()) return &*it;
  }
  return nullptr;
}

Result<install::AppInfo> product_app_info(std::string_view config_json) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so meets
  // the same error.
  const json config = json::parse(config_json, nullptr, false);
  if (!config.is_object()) return make_error("the product configuration is not a JSON object");
  install::AppInfo info;
  for (const auto& [key, field] :
       {std::pair{"name", &info.name}, std::pair{"appId", &info.app_id},
        std::pair{"feedURL", &info.feed_url}, std::pair{"business", &info.business},
        std::pair{"app", &info.product}, std::pair{"brand", &info.brand}}) {
    const json* v = product_value(config, key);
    if (v == nullptr || !v->is_string()) {
      return make_error(std::string("the product configuration has no text \"") + key + "\"");
    }
    *field = v->get<std::string>();
  }
  return info;
}

std::optional<std::string> product_extra_info(std::string_view config_json) {
  using ordered = nlohmann::ordered_json;
  // ordered_json copies its members when an object grows, and dump() recurses, once per level:
  // a deeper document is refused, and never built, rather than allowed to overflow the stack.
  constexpr int kMaxDepth = 128;
  bool too_deep = false;
  const ordered::parser_callback_t limit = [&](int depth, ordered::parse_event_t event,
                                               ordered& /*parsed*/) {
    if (depth < kMaxDepth || (event != ordered::parse_event_t::object_start &&
                              event != ordered::parse_event_t::array_start)) {
      return true;
    }
    // Refusing a container only drops it and the parse goes on, so the flag is what tells a cut
    // document from a whole one. The root has depth 0.
    too_deep = true;
    return false;
  };
  // Key order kept, as JSON.stringify keeps it.
  const auto config = ordered::parse(config_json, limit, false);
  if (too_deep || !config.is_object()) return std::nullopt;
  const auto it = config.find("extraInfo");
  if (it == config.end() || !is_set(*it)) return std::nullopt;
  return it->dump();
}

}  // namespace orbinet::app
