// Signed release feeds: the publisher signs a feed's exact bytes with Ed25519 and publishes the
// base64 of the 64-byte signature beside it; an installer built with the public key takes no
// feed without it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace orbinet::parser {

// A .sig holds one signature a line, 88 characters each: a few keys' signatures, and during a
// publish the previous feed's as well. Anything much larger is no signature.
inline constexpr std::size_t kSignatureSizeLimit = 1024;
inline constexpr std::string_view kSignatureSuffix = ".sig";

// The publisher's Ed25519 public keys: more than one while a key is being replaced. A
// default-made set is empty: nothing is checked.
class FeedKeys {
 public:
  FeedKeys() = default;

  // One key a line, each the base64 of its 32 bytes (as `orbinet-feed keygen` prints it) or a
  // PEM public key; blank lines and lines starting with "#" are skipped, surrounding white space
  // is ignored. An empty text gives no key.
  static Result<FeedKeys> parse(std::string_view text);

  [[nodiscard]] bool empty() const { return keys_.empty(); }
  // The base64 of each key's 32 bytes, in the order given.
  [[nodiscard]] std::vector<std::string> texts() const;

  // Whether one of the signatures in `signatures` (the .sig file's text: one a line) is one of
  // these keys' signature of exactly `message`. Gives the key that made it, as texts() shows it.
  [[nodiscard]] Result<std::string> verify(std::string_view message,
                                           std::string_view signatures) const;

 private:
  std::vector<std::shared_ptr<evp_pkey_st>> keys_;
};

struct KeyPair {
  std::string private_pem;  // PKCS #8, unencrypted: keep it where only the publisher reads it
  std::string public_text;  // as FeedKeys::parse takes it
};
Result<KeyPair> generate_key_pair();

// The .sig line for `message` (base64 of the signature and a line break), signed with the
// private key in PEM form. Several keys' lines make one .sig.
Result<std::string> sign_feed(std::string_view private_pem, std::string_view message);

}  // namespace orbinet::parser
