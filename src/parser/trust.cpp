/*
 * Decides whether a feed that has already been decoded and processed may be installed, and turns
 * each refusal into an error that names the feed and the reason. The combined check runs product,
 * expiry and digests only when there are keys, then the version check in either case, and the
 * first failure ends it. Nothing is stored between calls: the caller passes in the time and the
 * versions to compare with. The time parser and its formatter serve the expiry check, which reads
 * the feed's text with one and words its error with the other.
 */
#include "parser/trust.h"

#include <cctype>
#include <charconv>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "parser/url.h"
#include "parser/version.h"
#include "util/digest.h"

namespace orbinet::parser {
namespace {

// `why` continues the sentence begun by the feed's address, so it starts with a verb. The kind
// matters: is_signature_refusal tests for it, and no_feed ranks it above proxy and server
// failures.
Error refuse(const std::string& url, const std::string& why) {
  return make_error(ErrorKind::kSignature, "the feed " + url + " " + why);
}

// Digits of exactly `width` at `at`, or nothing.
std::optional<int> number_at(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  const auto* begin = text.data() + at;
  const auto [end, ec] = std::from_chars(begin, begin + width, value);
  // from_chars takes a leading minus for an int, so "-1" would pass as two digits without the
  // isdigit test. The end test refuses a field cut short, such as "1:".
  if (ec != std::errc() || end != begin + width ||
      std::isdigit(static_cast<unsigned char>(*begin)) == 0) {
    return std::nullopt;
  }
  return value;
}

Result<void> check_version(const Config& config, const std::string& url, const FeedTrust& trust) {
  const auto offered = Version::parse(config.version);
  if (!offered) {
    // Without keys nothing is refused, and a version that cannot be ordered leaves nothing to warn
    // about.
    if (trust.keys.empty()) return {};
    return refuse(url, fmt::format("has the version {:?}, which is not a version number",
                                   clipped(config.version)));
  }
  struct Floor {
    const std::string& version;
    const char* what;
  };
  // Both floors are tried, as either may be the higher: with 1.9.2 installed and 1.10.0 already
  // offered, a feed with 1.9.5 passes the first and fails the second.
  for (const Floor floor : {Floor{trust.installed_version, "the version installed"},
                            Floor{trust.highest_signed, "the newest version already offered"}}) {
    const auto known = Version::parse(floor.version);
    // A floor that does not parse sets no limit. An equal version passes, so the same release can
    // be installed again.
    if (!known || !(*offered < *known)) continue;
    const auto what = fmt::format("offers version {}, older than {}, {}", config.version,
                                  floor.what, floor.version);
    if (trust.keys.empty() || trust.allow_downgrade) {
      logger(target::kParser).warn("the feed {} {}: installing it as asked", url, what);
      continue;
    }
    return refuse(url, what +
                           ": an older release is not installed over a newer one (run the "
                           "installer with --allow-downgrade to install it on purpose)");
  }
  return {};
}

}  // namespace

std::optional<SystemTime> parse_feed_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // The length test above covers these 19 characters and at least one of the zone, so the fixed
  // offsets and the substr below stay within the text.
  const auto year = number_at(text, 0, 4);
  const auto month = number_at(text, 5, 2);
  const auto day = number_at(text, 8, 2);
  const auto hour = number_at(text, 11, 2);
  const auto minute = number_at(text, 14, 2);
  const auto second = number_at(text, 17, 2);
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  auto rest = text.substr(19);
  if (rest.starts_with('.')) {
    // Counts the dot as well: ".250Z" gives 4 and leaves "Z", while a dot with no digit after it
    // stays at 1 and is refused.
    std::size_t digits = 1;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0)
      ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);  // a fraction of a second changes nothing that matters here
  }
  if (rest != "Z" && rest != "z" && rest != "+00:00") return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches what the field widths cannot, such as month 13 or 29 February 2027.
  if (!date.ok()) return std::nullopt;
  return SystemTime(std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(*hour) +
                    std::chrono::minutes(*minute) + std::chrono::seconds(*second));
}

std::string feed_time_text(SystemTime time) {
  // The cast drops fractions of a second, which fmt would otherwise print after the seconds.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::time_point_cast<std::chrono::seconds>(time));
}

Result<void> check_feed_product(const Config& config, const std::string& url,
                                const std::string& app_id) {
  // Tested before the comparison, since an empty `app_id` would otherwise equal a feed that names
  // no product.
  if (config.app_id.empty()) {
    return refuse(url, fmt::format("names no product (no appId), so it may be another product's; "
                                   "this installer installs {}",
                                   app_id));
  }
  if (config.app_id != app_id) {
    return refuse(url, fmt::format("is for another product: its appId is {:?}, this installer "
                                   "installs {}",
                                   clipped(config.app_id), app_id));
  }
  return {};
}

Result<std::optional<SystemTime>> check_feed_expiry(const Config& config, const std::string& url,
                                                    SystemTime now) {
  // An expiry is optional: a feed without one passes, and the empty value tells the caller so.
  if (config.expires.empty()) return std::optional<SystemTime>();
  const auto expires = parse_feed_time(config.expires);
  if (!expires) {
    return refuse(url, fmt::format("has the expiry {:?}, which is not a UTC time such as "
                                   "2027-01-31T12:00:00Z",
                                   clipped(config.expires)));
  }
  // The expiry instant itself already counts as expired.
  if (*expires <= now) {
    return refuse(url, "expired at " + feed_time_text(*expires) +
                           ": the publisher must sign it again (or the server holds an old copy)");
  }
  return expires;
}

Result<void> check_feed_digests(const Config& config, const std::string& url, DigestRule rule) {
  // The main file is covered only because process() in parser.cpp has appended it as a component,
  // with its SHA-512 in the `md5` field. That field holds whichever digest the feed gave.
  for (const auto& c : config.componments) {
    // The application archive is the component the feed's `files` entry became.
    const auto file =
        c.role == kInstallerRole
            ? fmt::format("the application archive {:?}", clipped(display_name(c.url)))
            : fmt::format("the component {:?} ({:?})", c.role, clipped(display_name(c.url)));
    if (c.md5.empty()) return refuse(url, "gives no digest for " + file);
    if (c.size == 0) return refuse(url, "gives the size 0 for " + file);
    // kAny stops here, content with a digest that is not empty and a size other than 0.
    if (rule == DigestRule::kAny || util::is_sha512_digest(c.md5)) continue;
    // MD5 collisions are made at will: a file with an MD5 is not bound by the signature.
    if (util::digest_kind_of(c.md5) == util::DigestKind::kMd5) {
      return refuse(url, "gives an MD5 digest for " + file +
                             ": a signed feed gives every file's SHA-512 (orbinet-feed make "
                             "without --md5)");
    }
    return refuse(url, fmt::format("gives the digest {:?} for {}, which is not a SHA-512 (88 "
                                   "characters of base64)",
                                   clipped(c.md5), file));
  }
  return {};
}

Result<void> check_feed_trust(const Config& config, const std::string& url, const FeedTrust& trust,
                              SystemTime now) {
  if (!trust.keys.empty()) {
    if (auto product = check_feed_product(config, url, trust.app_id); !product) return product;
    // Only the error is passed on, as this result carries a time and the function returns none.
    if (auto expiry = check_feed_expiry(config, url, now); !expiry) return expiry.error();
    if (auto digests = check_feed_digests(config, url); !digests) return digests;
  }
  // Runs without keys too, where an older release leads to a warning and not to a refusal.
  return check_version(config, url, trust);
}

}  // namespace orbinet::parser
