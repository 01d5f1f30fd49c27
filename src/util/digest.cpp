/*
 * Computes MD5, SHA-256 and SHA-512 digests through OpenSSL and writes them as hex or base64 text.
 * Whole files go through digest_file in chunks, bytes that arrive piecemeal go through a Hasher,
 * and text in memory is digested in one call. A Hasher takes its updates first and then one
 * finish, which is also where an earlier failure comes out.
 */
#include "util/digest.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "platform/file_io.h"

namespace orbinet::util {
namespace {

// Large reads: a file of hundreds of MiB in 8 KiB ones spends a tenth of its time in system calls.
constexpr std::size_t kChunk = std::size_t{256} << 10U;

// Hex puts the high half of each byte first, in lower case: 0xA7 becomes "a7".
std::string encode(const unsigned char* data, unsigned len, bool base64) {
  if (base64) return encode_base64(data, len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * std::size_t{len});
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[data[i] >> 4U]);
    out.push_back(kHex[data[i] & 0x0FU]);
  }
  return out;
}

// Reads the file through one buffer of kChunk bytes, so memory use does not grow with the file's
// size.
Result<std::string> digest_file(std::string_view path, const EVP_MD* md, bool base64,
                                platform::Links links = platform::Links::kFollow) {
  const auto fd = platform::open_for_reading(std::filesystem::path(path), links);
  if (!fd) return fd.error();
  platform::advise_sequential(fd->get());

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
    return make_error("digest init failed");

  std::vector<char> buf(kChunk);
  for (;;) {
    const auto n = platform::read_some(fd->get(), buf);
    if (!n) return n.error();
    // Zero bytes read means the end; an empty file still gets a digest, that of no bytes.
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
    return make_error("digest final failed");
  return encode(out.data(), len, base64);
}

}  // namespace

// Goes by length alone: 32 characters mean MD5, and every other length except zero means SHA-512.
// The form is checked separately, by is_sha512_digest.
DigestKind digest_kind_of(std::string_view feed_digest) {
  constexpr std::size_t kMd5HexLength = 32;
  if (feed_digest.empty()) return DigestKind::kNone;
  return feed_digest.size() == kMd5HexLength ? DigestKind::kMd5 : DigestKind::kSha512;
}

// Accepts only the canonical spelling. The last character before "==" must have a base64 value
// whose low four bits are zero: A is 0, Q is 16, g is 32 and w is 48.
bool is_sha512_digest(std::string_view feed_digest) {
  // 64 bytes: 21 groups of three, then one byte in two characters and "==".
  constexpr std::size_t kLength = 88;
  if (feed_digest.size() != kLength || !feed_digest.ends_with("==")) return false;
  const auto text = feed_digest.substr(0, kLength - 2);
  const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
  // The last character carries two bits of the byte; its other four are zero.
  return alphabet && std::string_view("AQgw").find(text.back()) != std::string_view::npos;
}

// `ctx` stays null for kNone; `failed`, once set, stops further updates and makes finish return an
// error.
struct Hasher::State {
  DigestKind kind = DigestKind::kNone;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{nullptr, &EVP_MD_CTX_free};
  bool failed = false;
};

Hasher::Hasher(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->kind = kind;
  if (kind == DigestKind::kNone) return;
  state_->ctx.reset(EVP_MD_CTX_new());
  const EVP_MD* md = kind == DigestKind::kMd5 ? EVP_md5() : EVP_sha512();
  state_->failed = !state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), md, nullptr) != 1;
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

// Reports nothing to the caller: a failure is kept in the state until finish. For kNone the bytes
// are ignored.
void Hasher::update(std::string_view bytes) {
  if (state_->ctx && !state_->failed) {
    state_->failed = EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1;
  }
}

// kNone succeeds with an empty text. MD5 comes out as 32 hex characters and SHA-512 as 88 of
// base64, the lengths digest_kind_of tells apart. Finalising ends the context, so call this once.
Result<std::string> Hasher::finish() {
  if (state_->kind == DigestKind::kNone) return std::string();
  if (state_->failed) return make_error("digest update failed");
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) != 1)
    return make_error("digest final failed");
  return encode(out.data(), len, state_->kind == DigestKind::kSha512);
}

// Four characters for each started group of three bytes: 64 bytes make 22 groups, so 88
// characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
// terminator.
std::string encode_base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> calc_md5(std::string_view path, bool base64) {
  return digest_file(path, EVP_md5(), base64);
}

Result<std::string> calc_sha512(std::string_view path, bool base64) {
  return digest_file(path, EVP_sha512(), base64);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  // SHA-256 of memory cannot fail short of a broken library; an empty text is no digest.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
    return {};
  return encode(out.data(), len, false);
}

// Like sha256_hex, gives an empty text on failure.
std::string sha512_base64(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha512(), nullptr) != 1)
    return {};
  return encode(out.data(), len, true);
}

// Passes kRefuse to the open, where the other file digests keep the default kFollow.
Result<std::string> calc_sha256_nofollow(std::string_view path) {
  return digest_file(path, EVP_sha256(), false, platform::Links::kRefuse);
}

}  // namespace orbinet::util
