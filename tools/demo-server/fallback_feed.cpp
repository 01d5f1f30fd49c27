#include "fallback_feed.h"

#include <exception>

#include <yaml-cpp/yaml.h>

namespace orbinet::demo {
namespace {

// Nodes share what they refer to: changing an entry of `list` changes the document. Lookups go
// through const nodes, since a non-const lookup of a missing key adds it.
void make_absolute(const YAML::Node& list, std::string_view base) {
  if (!list.IsSequence()) return;
  for (auto entry : list) {
    const YAML::Node& view = entry;
    if (!view.IsMap() || !view["url"] || !view["url"].IsScalar()) continue;
    const auto url = view["url"].Scalar();
    if (url.find("://") != std::string::npos) continue;
    const auto origin_end = base.find('/', base.find("://") + 3);
    entry["url"] = url.starts_with('/') ? std::string(base.substr(0, origin_end)) + url
                                        : std::string(base) + url;
  }
}

}  // namespace

std::optional<std::string> absolute_feed(const std::string& yaml, std::string_view base) {
  // yaml-cpp reports bad documents by throwing; here that only means "not a feed".
  try {
    const auto feed = YAML::Load(yaml);
    if (!feed.IsMap()) return std::nullopt;
    make_absolute(feed["files"], base);
    make_absolute(feed["componments"], base);
    YAML::Emitter out;
    out << feed;
    if (!out.good()) return std::nullopt;
    return std::string(out.c_str()) + "\n";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orbinet::demo
