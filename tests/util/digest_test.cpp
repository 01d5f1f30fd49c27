/*
 * Checks calc_md5 and calc_sha512, which hash a file into hex or base64 as their second argument
 * says, and is_sha512_digest, which accepts just one of those spellings. Expected values are fixed
 * digests for empty input and, for generated files, what the openssl tool prints for the same
 * file. Failures are compared by message, so an unreadable path cannot pass for a digest.
 */
#include "util/digest.h"

#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/command.h"
#include "support/scoped.h"

namespace orbinet::util {
namespace {

using testing::TempDir;
using testing::write_file;

// The seed fixes the content, so a failing size can be run again on the same bytes.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

// A second opinion from the openssl command line tool.
std::string openssl_dgst(const std::string& algo, const std::filesystem::path& file, bool b64) {
  // With -r the tool prints the digest, a space and the file name, hence the cut at the first
  // space. For base64 the raw digest goes through a second openssl call, where -A keeps it on one
  // line. The path may hold spaces but no single quote.
  const std::string cmd = "openssl dgst -" + algo + (b64 ? " -binary '" : " -r '") + file.string() +
                          "'" + (b64 ? " | openssl base64 -A" : "");
  const auto out = testing::run_command(cmd).out;
  return b64 ? out : out.substr(0, out.find(' '));
}

TEST(Digest, EmptyInputGivesTheStandardDigestsInBothEncodings) {
  const TempDir dir;
  const auto f = (dir / "empty").string();
  write_file(f, "");
  EXPECT_EQ(calc_md5(f, false).value(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(calc_md5(f, true).value(), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(calc_sha512(f, false).value(),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(
      calc_sha512(f, true).value(),
      "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==");
}

// Sizes around the read buffer and a multi-megabyte file, checked against an independent tool.
TEST(Digest, MatchesOpensslAcrossBufferBoundaries) {
  const TempDir dir;
  for (const std::size_t size : {std::size_t{3}, std::size_t{8191}, std::size_t{8192},
                                 std::size_t{8193}, std::size_t{24 * 1024 * 1024 + 5}}) {
    const auto f = dir / ("f" + std::to_string(size));
    write_file(f, random_bytes(size, static_cast<unsigned>(size)));
    for (const bool b64 : {false, true}) {
      const auto md5 = calc_md5(f.string(), b64).value();
      const auto sha = calc_sha512(f.string(), b64).value();
      EXPECT_EQ(md5, openssl_dgst("md5", f, b64)) << size;
      EXPECT_EQ(sha, openssl_dgst("sha512", f, b64)) << size;
      // MD5's 16 bytes make 32 hex digits or 24 base64 characters; SHA-512's 64 bytes make 128 or
      // 88.
      EXPECT_EQ(md5.size(), b64 ? 24U : 32U);
      EXPECT_EQ(sha.size(), b64 ? 88U : 128U);
      EXPECT_EQ(is_sha512_digest(sha), b64) << size;
      EXPECT_FALSE(is_sha512_digest(md5)) << size;
      if (!b64) {
        EXPECT_EQ(md5.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);
      }
    }
  }
}

// A feed's SHA-512 is spelt one way: what calc_sha512 gives in base64, nothing near it.
TEST(Digest, OnlyTheFeedsFormIsASha512) {
  const std::string good =
      "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";
  EXPECT_TRUE(is_sha512_digest(good));
  const auto changed = [&](std::size_t at, char c) {
    auto s = good;
    s[at] = c;
    return s;
  };
  // Several of these keep the right length of 88, so a length check alone would let them through.
  // At index 85, 'g' (32, binary 100000) carries the last two digest bits and four zero padding
  // bits; 'h' sets one of those, so a lenient decoder would yield the same 64 bytes from a second
  // spelling.
  for (const auto& bad : std::vector<std::string>{
           "", good.substr(0, 86), good.substr(0, 87), good + "=", " " + good.substr(1),
           changed(0, '-'), changed(10, '_'), changed(85, 'h'), changed(86, 'A'),
           std::string(88, 'A'), "d41d8cd98f00b204e9800998ecf8427e"}) {
    EXPECT_FALSE(is_sha512_digest(bad)) << bad;
  }
}

TEST(Digest, FileSystemErrorsAreReturnedNotEmptyDigests) {
  const TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  for (const auto& c : {Case{(dir / "missing").string(), "No such file or directory"},
                        Case{dir.path().string(), "Is a directory"}}) {
    const auto md5 = calc_md5(c.path, false);
    const auto sha = calc_sha512(c.path, true);
    ASSERT_FALSE(md5);
    ASSERT_FALSE(sha);
    EXPECT_EQ(md5.error().message, c.message);
    EXPECT_EQ(sha.error().message, c.message);
  }
}

}  // namespace
}  // namespace orbinet::util
