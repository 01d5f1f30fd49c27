// What makes a well-formed feed one to install: signed by the publisher, for this product, not
// expired, not older than what this machine has installed or seen, every file with its digest.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "parser/feed.h"
#include "parser/signature.h"

namespace orbinet::parser {

using SystemTime = std::chrono::system_clock::time_point;

struct FeedTrust {
  FeedKeys keys;                  // none: feeds are not signed, and nothing below is refused
  std::string app_id;             // the product's application id, which a signed feed names
  std::string installed_version;  // what the last install placed; empty: not known
  std::string highest_signed;     // the newest version a signed feed has offered; empty: none
  bool allow_downgrade = false;   // an administrator installs an older release on purpose
};

// Why the feed at `url` must not be installed: the error names the feed and the reason and says
// what to do where someone can act. Without keys only a downgrade is told, as a warning in the
// log, and nothing is refused.
Result<void> check_feed_trust(const Config& config, const std::string& url, const FeedTrust& trust,
                              SystemTime now);

// What a signed feed claims beyond its bytes, each check's error naming the feed and the reason:
// that it is for `app_id`; that it has not expired at `now` (gives the expiry, if any); that
// every file has a digest and a size, and (kSha512, what a signed feed needs) that the digest is
// a SHA-512: not an MD5, nor anything else.
enum class DigestRule { kAny, kSha512 };
Result<void> check_feed_product(const Config& config, const std::string& url,
                                const std::string& app_id);
Result<std::optional<SystemTime>> check_feed_expiry(const Config& config, const std::string& url,
                                                    SystemTime now);
Result<void> check_feed_digests(const Config& config, const std::string& url,
                                DigestRule rule = DigestRule::kSha512);

// "2027-01-31T12:00:00Z" (a fraction of a second and "+00:00" are taken too); nothing for any
// other text.
std::optional<SystemTime> parse_feed_time(std::string_view text);
// The form feeds carry: "2027-01-31T12:00:00Z".
std::string feed_time_text(SystemTime time);

}  // namespace orbinet::parser
