/*
 * Settles the release feed's address from FEED_URL and the process arguments, where the option
 * outranks the variable.
 */
#include "app/env.h"

#include "core/env.h"
#include "core/log.h"
#include "core/process_args.h"
#include "parser/feed.h"

namespace orbinet {

std::optional<std::string> get_feed_url_from_env() {
  std::string address;
  if (auto from_env = env_text("FEED_URL")) {
    logger(target::kMain).info("get feed url from env: {}", *from_env);
    address = std::move(*from_env);
  }
  const auto args = process_args();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--feed-url") {
      // A last --feed-url with no value keeps the variable's address, but an explicit empty value
      // clears it and gives nullopt below.
      if (i + 1 < args.size()) address = args[i + 1];
      break;
    }
  }
  if (address.empty()) return std::nullopt;
  // An address ending in a slash is taken as a folder, so the feed's file name is added.
  if (address.back() == '/') address += parser::kFeedFileName;
  return address;
}

}  // namespace orbinet
