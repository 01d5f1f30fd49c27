/*
 * Pins the JSON text of an index and the rules for reading it. A small valid sample is written and
 * read back; most refusals then take that text, replace one piece of it and compare the whole
 * error message. The editing helpers search for exact fragments of what write_index gives, so a
 * change to its spacing, member order or number form breaks them first. The last test moves the
 * members about and expects the same index, and the same fault, as before.
 */
#include "chunks/index.h"

#include <string>

#include <gtest/gtest.h>

#include "chunks/cut.h"

namespace orbinet::chunks {
namespace {

// read_index gets text and at most a pack size, no pack bytes, so any 64 lower-case hex digits
// will do as a digest.
const std::string kSha(64, 'a');
const std::string kSha2(64, 'b');

// The smallest index that shows the rules at work. Chunk 0 takes pack bytes 0 to 20 and chunk 1
// bytes 20 to 35, so they touch without overlapping. A file's size is the sum of its chunks'
// sizes: 16384 + 2 = 16386 for engine/run.txt, and twice 16384 for engine/bin/tool, which uses
// chunk 0 two times. The files are not in path order, which is allowed; the directories must be
// sorted, parents first.
Index sample() {
  Index index;
  index.pack = "engine.pack";
  index.chunks = {{kSha, 0, 20, kMinChunk}, {kSha2, 20, 15, 2}};
  // The modes are octal here but decimal in the JSON: 0644 is written as 420 and 0600 as 384, the
  // numbers the edits below look for.
  index.files = {{"engine/run.txt", 0644, kMinChunk + 2, kSha2, {0, 1}},
                 {"engine/bin/tool", 0755, 2 * kMinChunk, kSha, {0, 0}},
                 {"empty", 0600, 0, kSha, {}}};
  index.dirs = {"engine", "engine/bin"};
  return index;
}

TEST(ChunkIndex, WrittenAsCompactJsonAndReadBack) {
  const auto index = sample();
  const auto text = write_index(index);
  // The head is 62 characters up to the quote that opens the first digest, and 14 of the digest's
  // letters make up the 76.
  EXPECT_EQ(
      text.substr(0, 76),
      R"({"format":"orbinet-chunks-1","pack":"engine.pack","chunks":[[")" + std::string(14, 'a'));
  EXPECT_NE(text.find(R"({"path":"engine/run.txt","mode":420,"size":16386,"sha256":")" + kSha2 +
                      R"(","chunks":[0,1]})"),
            std::string::npos)
      << text;
  // The last chunk ends at 20 + 15 = 35, so this is the smallest pack size that passes; the test
  // below has 34 refused.
  const auto read = read_index(text, 35);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, index);
}

// `text` of the sample with `from` replaced by `to`, once.
std::string edited(const std::string& from, const std::string& to) {
  // The first match is the one replaced, so `from` must be long enough to single out its place:
  // `["` before kSha finds chunk 0, while kSha alone is also the digest of two files.
  auto text = write_index(sample());
  const auto at = text.find(from);
  // This sentence is not JSON, so a case waiting for another message fails instead of passing on
  // an unedited sample.
  if (at == std::string::npos) return "no " + from + " in the sample";
  return text.replace(at, from.size(), to);
}

// A list of `n` zeros, for counts over the limits.
std::string zeros(std::size_t n) {
  std::string out = "[";
  // Three give [0,0,0]. A zero is neither a chunk, a file nor a directory, so the cases that use
  // this also show that the count is what gets reported, not a malformed element.
  for (std::size_t i = 0; i < n; ++i)
    out += i == 0 ? "0" : ",0";
  return out + "]";
}

std::string with_file(const std::string& path, const std::string& mode = "420") {
  // The third file has size 0 and no chunks, so a new path or mode is the one thing that can be
  // wrong with it. The path goes into the JSON unescaped: a doubled backslash in it reaches the
  // reader as a single one.
  return edited(R"("path":"empty","mode":384)", R"("path":")" + path + R"(","mode":)" + mode);
}

// The sample with its dirs member's value `dirs`.
std::string with_dirs(const std::string& dirs) {
  // The value is raw JSON, so a case can also pass something that is not a list.
  return edited(R"("dirs":["engine","engine/bin"])", R"("dirs":)" + dirs);
}

// A path of `n` bytes, no segment over 255.
std::string path_of(std::size_t n) {
  std::string path;
  // Every 256th byte is a slash, which leaves segments of exactly 255. For 4097 that is 16
  // segments with their slashes and one more x, so the length is the only rule broken; a multiple
  // of 256 would end in a slash and break another.
  for (std::size_t i = 0; i < n; ++i)
    path += i % 256 == 255 ? '/' : 'x';
  return path;
}

TEST(ChunkIndex, HostileIndexesAreRefusedNamingTheFault) {
  struct Case {
    std::string text;
    std::string message;
    // Left out, there is no pack end to check ranges against. The case that sets it edits nothing:
    // it reads the plain sample against 34 bytes, one fewer than its chunks take.
    std::optional<std::uint64_t> pack_size = std::nullopt;
  };
  const std::string long_segment(256, 'x');
  // Many cases sit one step past a limit: 1048577 is 1 MiB and one byte, and 1052673 is one more
  // than ZSTD_compressBound gives for 1 MiB, 1048576 + 4096. The offset 18446744073709551610 plus
  // 15 would wrap round 64 bits to 9, which looks like a fine range end, so the sum must not be
  // trusted to show the fault. A path of 4097 bytes meets the path rule, but one of 40,000 is
  // stopped sooner, by the limit on any string.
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
       "an index without exactly the members format, pack, chunks, dirs and files"},
      {edited(R"("engine.pack")", "7"), "an index whose pack, chunks or files are malformed"},
      {edited(R"("engine.pack")", R"("../engine.pack")"),
       "the pack is not a file name beside the index"},
      {edited(",0,20,16384]", ",0,20]"), "chunk 0: malformed"},
      {edited(",0,20,16384]", ",-1,20,4]"), "chunk 0: malformed"},
      {edited(R"([")" + kSha, R"([")" + std::string(63, 'a')),
       "chunk 0: a SHA-256 that is not 64 lower-case hex digits"},
      {edited(R"([")" + kSha, R"([")" + std::string(64, 'A')),
       "chunk 0: a SHA-256 that is not 64 lower-case hex digits"},
      {edited(",0,20,16384]", ",0,20,0]"), "chunk 0: size 0"},
      {edited(",0,20,16384]", ",0,20,1048577]"), "chunk 0: size over 1 MiB"},
      {edited(",0,20,16384]", ",0,1052673,1048576]"),
       "chunk 0: a compressed length its size cannot have"},
      {edited(",0,20,16384]", ",0,20,16384]"), "chunk 1: a range outside the pack", 34},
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
      {with_file(path_of(4097)), "a file: a path over 4096 bytes"},
      {with_file(std::string(40'000, 'x')), "an index with a string or number over 32 KiB"},
      {edited(",0,20,16384]", ",0,20," + std::string(40'000, '1') + "]"),
       "an index with a string or number over 32 KiB"},
      // Members once each, of the right kinds.
      {edited(R"("dirs":["engine","engine/bin"],)", ""),
       "an index without exactly the members format, pack, chunks, dirs and files"},
      {edited(R"("pack":"engine.pack",)", R"("pack":"engine.pack","pack":"engine.pack",)"),
       "an index without exactly the members format, pack, chunks, dirs and files"},
      {edited(R"("mode":420,)", R"("mode":420,"mode":420,)"), "file 0: malformed"},
      {edited(R"("mode":420,)", ""), "file 0: malformed"},
      {edited(R"("mode":420,)", R"("mode":420.0,)"), "file 0: malformed"},
      {edited(R"("mode":420,)", R"("mode":[420],)"), "file 0: malformed"},
      {edited(R"("chunks":[0,1]})", R"("chunks":[0,[1]]})"), "file 0: malformed"},
      {edited(",0,20,16384]", ",0,20,[16384]]"), "chunk 0: malformed"},
      {edited(R"([")" + kSha, R"([[[[[")" + kSha), "chunk 0: malformed"},
      {with_dirs(R"("engine")"), "an index whose dirs are malformed"},
      {with_dirs(R"(["engine",7])"), "directory 1: malformed"},
      {R"({"format":"orbinet-chunks-1","pack":"p","chunks":[],"dirs":)" + zeros(200'001) +
           R"(,"files":[]})",
       "an index of over 200,000 directories"},
      // A file's chunks bounded by its size, whichever member comes first.
      {edited(R"("chunks":[]})", R"("chunks":[0]})"), "file 2: more chunks than its size allows"},
      {edited(R"("chunks":[0,0]})", R"("chunks":[0,0,0,0]})"),
       "file 1: more chunks than its size allows"},
      {edited(R"("size":0,"sha256":")" + kSha + R"(","chunks":[]})",
              R"("chunks":[0],"sha256":")" + kSha + R"(","size":0})"),
       "file 2: more chunks than its size allows"},
      // Directories sorted, once each, after their parents; files in them, below no file.
      {with_dirs(R"(["engine","engine/bin","a"])"), "a: a directory out of order"},
      {with_dirs(R"(["engine","engine","engine/bin"])"), "engine: a directory listed twice"},
      {with_dirs(R"(["engine/bin"])"), "engine/bin: a directory whose parent is not listed"},
      {with_dirs(R"(["engine","engine/bin","engine/bin/.."])"),
       R"(a directory: a path with a ".." segment: engine/bin/..)"},
      {with_dirs(R"(["engine"])"), "engine/bin/tool: in a directory not listed in dirs"},
      {with_file("engine/bin"), "engine/bin: both a file and a directory"},
      {with_file("engine/run.txt/x"), "engine/run.txt/x: below the file engine/run.txt"},
      {with_file("engine/run.txt/x/y"), "engine/run.txt/x/y: below the file engine/run.txt"},
      {with_file("other/x"), "other/x: in a directory not listed in dirs"},
  };
  for (const auto& c : cases) {
    const auto read = read_index(c.text, c.pack_size);
    // An accepted text ends the test here, since the lines below need an error to look at.
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().kind, ErrorKind::kBadInput) << c.message;
    // The whole message is compared, so where a text breaks several rules the case also fixes
    // which one is reported.
    EXPECT_EQ(read.error().message, c.message);
  }
}

// JSON's members come in any order; a file listed before the chunks is checked against them too.
TEST(ChunkIndex, MembersAreReadInAnyOrder) {
  const auto reordered = [](const std::string& text) {
    // The pieces are cut by position and rely on write_index's order: chunks, dirs, files, then
    // the closing brace. The files run to one short of the end to leave that brace out, and the
    // dirs piece brings its own leading comma.
    const auto files = text.find(R"("files":)");
    // Each file has a "chunks" member too, but the first match is the index's own because it is
    // written before the files.
    const auto chunks = text.find(R"("chunks":)");
    const auto dirs = text.find(R"(,"dirs":)");
    // {"format":…,"pack":…,"files":[…],"dirs":[…],"chunks":[…]}
    return text.substr(0, chunks) + text.substr(files, text.size() - 1 - files) +
           text.substr(dirs, files - 1 - dirs) + "," + text.substr(chunks, dirs - chunks) + "}";
  };
  auto text = reordered(write_index(sample()));
  const std::string in_order = R"("path":"engine/run.txt","mode":420,"size":16386,)";
  text.replace(text.find(in_order), in_order.size(),
               R"("size":16386,"mode":420,"path":"engine/run.txt",)");
  // Makes sure the text really was rearranged; otherwise the read below could succeed on the usual
  // order and prove nothing.
  ASSERT_NE(text.find(R"("pack":"engine.pack","files":[{"size":16386,"mode":420,"path":")"),
            std::string::npos)
      << text;
  const auto read = read_index(text);
  ASSERT_TRUE(read) << read.error().message << "\n" << text;
  EXPECT_EQ(*read, sample());

  // With the files first, index 2 cannot be judged until the chunk list has been read and found to
  // hold two entries. The message has to be the same as in the usual order.
  const auto out_of_range =
      read_index(reordered(edited(R"("chunks":[0,1]})", R"("chunks":[0,2]})")));
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message, "engine/run.txt: a chunk index out of range");
}

}  // namespace
}  // namespace orbinet::chunks
