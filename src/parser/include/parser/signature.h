// Signed release feeds: the publisher signs a feed's exact bytes with Ed25519 and publishes the
// base64 of the 64-byte signature beside it; an installer built with the public key takes no
// feed without it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace orbinet::parser {

// A .sig holds 88 characters and perhaps a line break; anything much larger is no signature.
inline constexpr std::size_t kSignatureSizeLimit = 1024;
inline constexpr std::string_view kSignatureSuffix = ".sig";

// The publisher's Ed25519 public key. A default-made key is none: nothing is checked.
class FeedKey {
 public:
  FeedKey() = default;

  // The base64 of the key's 32 bytes (as `orbinet-feed keygen` prints it) or a PEM public key;
  // surrounding white space is ignored. An empty text gives no key.
  static Result<FeedKey> parse(std::string_view text);

  [[nodiscard]] bool empty() const { return key_ == nullptr; }
  // The base64 of the key's 32 bytes; empty for no key.
  [[nodiscard]] std::string text() const;

  // Whether `signature` (the .sig file's text) is this key's signature of exactly `message`.
  [[nodiscard]] Result<void> verify(std::string_view message, std::string_view signature) const;

 private:
  explicit FeedKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

struct KeyPair {
  std::string private_pem;  // PKCS #8, unencrypted: keep it where only the publisher reads it
  std::string public_text;  // as FeedKey::parse takes it
};
Result<KeyPair> generate_key_pair();

// The .sig text for `message` (base64 of the signature and a line break), signed with the
// private key in PEM form.
Result<std::string> sign_feed(std::string_view private_pem, std::string_view message);

}  // namespace orbinet::parser
