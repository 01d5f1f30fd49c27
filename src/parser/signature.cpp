/*
 * Reads, checks and makes Ed25519 signatures over feed bytes with OpenSSL. FeedKeys::parse turns a
 * text into a set of key objects, and FeedKeys::verify tries each well-formed signature line
 * against each key until a pair fits. generate_key_pair and sign_feed are the publisher's half:
 * the public text they produce goes to parse, the signature lines to verify. Base64 keys and
 * signatures pass through one strict decoder, which accepts a value in a single spelling only.
 */
#include "parser/signature.h"

#include <array>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/text.h"
#include "util/digest.h"

namespace orbinet::parser {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Copies of a FeedKeys share the key objects, and the last owner frees them. A null from a failed
// OpenSSL call becomes an empty pointer that callers can test.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  return {key, &EVP_PKEY_free};
}

Bio memory_bio(std::string_view text) {
  // The BIO reads text in place without copying it, so the text must outlive the BIO.
  return {BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free};
}

// Exactly `size` bytes in padded base64, written only one way: anything else is refused rather
// than guessed at.
bool decode_base64(std::string_view text, unsigned char* out, std::size_t size) {
  // For 32 bytes this asks for 4 * (34 / 3) = 44 characters, for 64 bytes 4 * (66 / 3) = 88.
  if (text.size() != 4 * ((size + 2) / 3)) return false;
  // EVP_DecodeBlock writes padding out as zero bytes: 44 characters give 33 bytes and 88 give 66.
  // The buffer has room for that, and only the first size bytes go to out.
  std::vector<unsigned char> decoded(text.size() / 4 * 3);
  if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) < 0) {
    return false;
  }
  // Encoding the result again catches what the decoder lets through, such as stray bits in the
  // last character before the padding.
  if (util::encode_base64(decoded.data(), size) != text) return false;
  std::copy_n(decoded.begin(), size, out);
  return true;
}

bool is_ed25519(const std::shared_ptr<EVP_PKEY>& key) {
  return key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_ED25519;
}

Result<std::shared_ptr<EVP_PKEY>> parse_one(std::string_view text) {
  if (text.starts_with("-----BEGIN")) {
    const Bio bio = memory_bio(text);
    auto key = own(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!is_ed25519(key)) return make_error("the PEM text is not an Ed25519 public key");
    return key;
  }
  std::array<unsigned char, kKeySize> raw{};
  if (!decode_base64(text, raw.data(), raw.size())) {
    return make_error("a feed key is the base64 of 32 bytes (44 characters) or a PEM public key");
  }
  auto key = own(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return make_error("not an Ed25519 public key");
  return key;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a line break the rest of the text is the last line. A break at the very end adds no
    // empty line after it.
    const auto end = text.find('\n');
    lines.push_back(trim(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool verifies(EVP_PKEY* key, std::string_view message,
              const std::array<unsigned char, kSignatureSize>& signature) {
  const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 signs the message itself: no digest is named, and it is verified in one call.
  return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

Result<FeedKeys> FeedKeys::parse(std::string_view text) {
  FeedKeys keys;
  const auto lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i].starts_with('#')) continue;
    std::string entry(lines[i]);
    // A PEM key runs to its END line.
    if (lines[i].starts_with("-----BEGIN")) {
      // Moves the outer index along, so the outer loop continues after the END line and the key's
      // inner lines are not taken as keys. When END is absent this stops at the last line and
      // parse_one refuses the entry.
      while (i + 1 < lines.size() && !lines[i].starts_with("-----END")) {
        entry += "\n" + std::string(lines[++i]);
      }
    }
    auto key = parse_one(entry);
    if (!key) return key.error();
    keys.keys_.push_back(std::move(*key));
  }
  return keys;
}

std::vector<std::string> FeedKeys::texts() const {
  std::vector<std::string> out;
  for (const auto& key : keys_) {
    std::array<unsigned char, kKeySize> raw{};
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size) == 1) {
      out.push_back(util::encode_base64(raw.data(), size));
    }
  }
  return out;
}

Result<std::string> FeedKeys::verify(std::string_view message, std::string_view signatures) const {
  if (keys_.empty()) return make_error("no key to check the signature with");
  bool any_signature = false;
  for (const auto line : lines_of(signatures)) {
    if (line.empty()) continue;
    std::array<unsigned char, kSignatureSize> raw{};
    // A malformed line is passed over, so a good signature on another line still counts.
    // any_signature remembers whether a line had the right form, which decides between the two
    // errors at the end.
    if (!decode_base64(line, raw.data(), raw.size())) continue;
    any_signature = true;
    for (const auto& key : keys_) {
      if (verifies(key.get(), message, raw)) {
        std::array<unsigned char, kKeySize> public_raw{};
        std::size_t size = public_raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), public_raw.data(), &size);
        return util::encode_base64(public_raw.data(), size);
      }
    }
  }
  if (!any_signature) {
    return make_error(ErrorKind::kSignature, "it is not the base64 of a 64-byte Ed25519 signature");
  }
  return make_error(ErrorKind::kSignature, "it is not the publisher's signature of these bytes");
}

Result<KeyPair> generate_key_pair() {
  auto key = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return make_error("cannot generate an Ed25519 key");
  const Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return make_error("cannot write the private key");
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, which has no terminating zero and goes away with bio;
  // hence the copy by length.
  const long size = BIO_get_mem_data(bio.get(), &data);
  KeyPair pair{.private_pem = std::string(data, static_cast<std::size_t>(size)), .public_text = {}};
  std::array<unsigned char, kKeySize> raw{};
  std::size_t raw_size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &raw_size) != 1) {
    return make_error("cannot read the public key");
  }
  pair.public_text = util::encode_base64(raw.data(), raw_size);
  return pair;
}

Result<std::string> sign_feed(std::string_view private_pem, std::string_view message) {
  const Bio bio = memory_bio(private_pem);
  auto key = own(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!is_ed25519(key)) return make_error("the key file holds no Ed25519 private key in PEM form");
  const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, kSignatureSize> signature{};
  std::size_t size = signature.size();
  // As in verifies, no digest is named. size goes in as the room in signature and comes back as
  // the length written.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return make_error("cannot sign the feed");
  }
  return util::encode_base64(signature.data(), size) + "\n";
}

}  // namespace orbinet::parser
