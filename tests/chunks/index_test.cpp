#include "chunks/index.h"

#include <string>

#include <gtest/gtest.h>

namespace orbinet::chunks {
namespace {

const std::string kSha(64, 'a');
const std::string kSha2(64, 'b');

Index sample() {
  Index index;
  index.pack = "engine.pack";
  index.chunks = {{kSha, 0, 20, 4}, {kSha2, 20, 15, 2}};
  index.files = {{"engine/run.txt", 0644, 6, kSha2, {0, 1}},
                 {"engine/bin/tool", 0755, 8, kSha, {0, 0}},
                 {"empty", 0600, 0, kSha, {}}};
  return index;
}

TEST(ChunkIndex, WrittenAsCompactJsonAndReadBack) {
  const auto index = sample();
  const auto text = write_index(index);
  EXPECT_EQ(
      text.substr(0, 76),
      R"({"format":"orbinet-chunks-1","pack":"engine.pack","chunks":[[")" + std::string(14, 'a'));
  EXPECT_NE(text.find(R"({"path":"engine/run.txt","mode":420,"size":6,"sha256":")" + kSha2 +
                      R"(","chunks":[0,1]})"),
            std::string::npos)
      << text;
  const auto read = read_index(text, 35);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, index);
}

// `text` of the sample with `from` replaced by `to`, once.
std::string edited(const std::string& from, const std::string& to) {
  auto text = write_index(sample());
  const auto at = text.find(from);
  if (at == std::string::npos) return "no " + from + " in the sample";
  return text.replace(at, from.size(), to);
}

// A list of `n` zeros, for counts over the limits.
std::string zeros(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i)
    out += i == 0 ? "0" : ",0";
  return out + "]";
}

std::string with_file(const std::string& path, const std::string& mode = "420") {
  return edited(R"("path":"empty","mode":384)", R"("path":")" + path + R"(","mode":)" + mode);
}

TEST(ChunkIndex, HostileIndexesAreRefusedNamingTheFault) {
  struct Case {
    std::string text;
    std::string message;
    std::optional<std::uint64_t> pack_size = std::nullopt;
  };
  const std::string long_segment(256, 'x');
  const std::vector<Case> cases = {
      {std::string(kMaxIndexText + 1, ' '), "an index over 64 MiB"},
      {"{", "an index that is not JSON"},
      {R"({"format":"orbinet-chunks-1","pack":"p","chunks":)" + zeros(1'000'001) +
           R"(,"files":[]})",
       "an index of over 1,000,000 chunks"},
      {R"({"format":"orbinet-chunks-1","pack":"p","chunks":[],"files":)" + zeros(200'001) + "}",
       "an index of over 200,000 files"},
      {edited("orbinet-chunks-1", "orbinet-chunks-2"), "an index of another format"},
      {edited(R"("format")", R"("formats")"),
       "an index without exactly the members format, pack, chunks and files"},
      {edited(R"("engine.pack")", "7"), "an index whose pack, chunks or files are malformed"},
      {edited(R"("engine.pack")", R"("../engine.pack")"),
       "the pack is not a file name beside the index"},
      {edited(",0,20,4]", ",0,20]"), "chunk 0: malformed"},
      {edited(",0,20,4]", ",-1,20,4]"), "chunk 0: malformed"},
      {edited(R"([")" + kSha, R"([")" + std::string(63, 'a')),
       "chunk 0: a SHA-256 that is not 64 lower-case hex digits"},
      {edited(R"([")" + kSha, R"([")" + std::string(64, 'A')),
       "chunk 0: a SHA-256 that is not 64 lower-case hex digits"},
      {edited(",0,20,4]", ",0,20,0]"), "chunk 0: size 0"},
      {edited(",0,20,4]", ",0,20,1048577]"), "chunk 0: size over 1 MiB"},
      {edited(",0,20,4]", ",0,1052673,1048576]"),
       "chunk 0: a compressed length its size cannot have"},
      {edited(",0,20,4]", ",0,20,4]"), "chunk 1: a range outside the pack", 34},
      {edited(",20,15,2]", ",19,15,2]"), "chunk 1: a range that overlaps another chunk's"},
      {edited(",20,15,2]", ",18446744073709551610,15,2]"), "chunk 1: a range past any pack"},
      {edited(R"("chunks":[0,1]})", R"("chunks":[0,2]})"),
       "engine/run.txt: a chunk index out of range"},
      {edited(R"("chunks":[0,1]})", R"("chunks":[0]})"),
       "engine/run.txt: chunks that do not add up to its size"},
      {edited(R"("chunks":[0,1]})", R"("chunks":[0,"1"]})"), "file 0: malformed"},
      {edited(R"("mode":420,)", R"("mode":420,"owner":0,)"), "file 0: malformed"},
      {edited(R"("sha256":")" + kSha2, R"("sha256":")" + kSha2 + "0"),
       "engine/run.txt: a SHA-256 that is not 64 lower-case hex digits"},
      {with_file(""), "a file: an empty path"},
      {with_file("/etc/passwd"), "a file: an absolute path: /etc/passwd"},
      {with_file("a/../b"), R"(a file: a path with a ".." segment: a/../b)"},
      {with_file("a/./b"), R"(a file: a path with a "." segment: a/./b)"},
      {with_file("a//b"), "a file: a path with an empty segment: a//b"},
      {with_file("a/"), "a file: a path with an empty segment: a/"},
      {with_file(R"(a\\b)"), R"(a file: a path with a backslash: a\b)"},
      {with_file(R"(a\u0000b)"), "a file: a path with a NUL"},
      {with_file("a/" + long_segment), "a file: a path segment over 255 bytes: a/" + long_segment},
      // A path that is not UTF-8 is no JSON string; chunk_tree meets such names.
      {with_file("\xc3\x28"), "an index that is not JSON"},
      {with_file("engine/run.txt"), "engine/run.txt: listed twice"},
      {with_file("x", "2541"), "x: a mode beyond 0777"},  // set-uid 0755
      {with_file("x", "1023"), "x: a mode beyond 0777"},  // sticky 0777
  };
  for (const auto& c : cases) {
    const auto read = read_index(c.text, c.pack_size);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().kind, ErrorKind::kBadInput) << c.message;
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace orbinet::chunks
