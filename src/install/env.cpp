#include "install/env.h"

#include "core/env.h"
#include "core/log.h"
#include "core/redact.h"
#include "parser/feed.h"

namespace orbinet::install {

std::optional<std::string> get_feed_url_from_env(const std::optional<std::string>& option) {
  std::string address;
  if (auto from_env = env_text("FEED_URL")) {
    logger(target::kMain).info("get feed url from env: {}", redact_address(*from_env));
    address = std::move(*from_env);
  }
  if (option) address = *option;
  if (address.empty()) return std::nullopt;
  if (address.back() == '/') address += parser::kFeedFileName;
  return address;
}

}  // namespace orbinet::install
