/*
 * Computes SHA-256 with OpenSSL, either over data fed in pieces or in one call, and returns it as
 * lower-case hex. The constructor readies the context and finish readies it again, so one object
 * can digest several messages in turn.
 */
#include "chunks/sha256.h"

#include <array>
#include <cstdlib>

#include <openssl/evp.h>

namespace orbinet::chunks {
namespace {

std::string hex(std::span<const unsigned char> digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (const unsigned char c : digest) {
    // High half first: 0x3f becomes "3f".
    out.push_back(kHex[c >> 4U]);
    out.push_back(kHex[c & 0x0FU]);
  }
  return out;
}

// Only an allocation failure makes OpenSSL's SHA-256 fail: nothing sensible is left to do.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

// The deleter ties the OpenSSL context's life to this object, so it is freed exactly once.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->ctx) std::abort();
  check(EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr));
}
Sha256::~Sha256() = default;
// Moving takes the state away, so a moved-from object must be assigned again before update or
// finish is called.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  check(EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()));
}

std::string Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  check(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len));
  // A finalized context takes no more data until it is initialised again.
  check(EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr));
  // The buffer fits OpenSSL's largest digest; len limits the text to the 32 bytes SHA-256 fills.
  return hex(std::span(out.data(), len));
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

}  // namespace orbinet::chunks
