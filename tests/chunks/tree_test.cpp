/*
 * Packs real directory trees with chunk_tree and checks what comes out. The main test follows a
 * tree the whole way: files on disk, pack and index, index text, index read back, and a second
 * tree rebuilt from these and compared with the first. The others check that a tree it cannot hold
 * leaves no pack behind and that an existing pack keeps its bytes. Each tree lives in a TempDir of
 * its own.
 */
#include "chunks/tree.h"

#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "chunks/pack.h"
#include "chunks/random_bytes.h"
#include "support/scoped.h"

namespace orbinet::chunks {
namespace {

namespace fs = std::filesystem;
using orbinet::testing::TempDir;
using samples::random_bytes;

std::string read_whole(const fs::path& file) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes are on file
  // before anything reads them.
  std::ofstream(file, std::ios::binary) << bytes;
  // Set explicitly because the mode of a new file otherwise depends on the umask.
  fs::permissions(file, mode);
}

std::string text_of(const std::vector<std::byte>& bytes) {
  // The length is passed along, so zero bytes do not end the string early.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The tree an index and its pack describe, made below `into`, as an installer would: the
// directories first, in order, then the files into them.
void rebuild(const Index& index, const fs::path& pack, const fs::path& into) {
  const auto packed = read_whole(pack);
  fs::create_directory(into);
  // create_directory makes one level and returns false for a directory that exists, so a parent
  // listed late or a name listed twice fails here.
  for (const auto& dir : index.dirs)
    ASSERT_TRUE(fs::create_directory(into / dir)) << dir;
  for (const auto& file : index.files) {
    std::string bytes;
    for (const auto i : file.chunks) {
      const auto& c = index.chunks[i];
      // The offset and length select the frame within the pack, and decompress_chunk checks the
      // result against the same entry.
      const auto chunk = decompress_chunk(packed.substr(c.offset, c.length), c);
      ASSERT_TRUE(chunk) << chunk.error().message;
      bytes += *chunk;
    }
    std::ofstream(into / file.path, std::ios::binary) << bytes;
    // The mode comes after the bytes, so a read-only one would not stop the writing.
    fs::permissions(into / file.path, fs::perms(file.mode));
  }
}

// Every entry below `root` by path: a regular file's mode and bytes, a directory as "dir".
std::map<std::string, std::pair<unsigned, std::string>> contents(const fs::path& root) {
  std::map<std::string, std::pair<unsigned, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Paths relative to the root let two trees in different places compare equal, and the map
    // makes the order of the directory walk irrelevant.
    const auto path = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) {
      // The index keeps just the names of directories, so their modes are left out of the
      // comparison.
      out[path] = {0, "dir"};
    } else if (e.is_regular_file()) {
      out[path] = {static_cast<unsigned>(e.status().permissions()) & 0777U, read_whole(e.path())};
    }
  }
  return out;
}

TEST(ChunkTree, ATreeIsRebuiltByteForByteFromItsPackAndIndex) {
  const TempDir dir;
  const auto root = dir / "tree";
  // 5 << 19 is 2.5 MiB, over twice the largest chunk, so this file takes at least three chunks.
  const auto large = text_of(random_bytes(std::size_t{5} << 19U, 11));
  write(root / "engine/run.txt", "hello\n");
  write(root / "engine/bin/tool", text_of(random_bytes(300'000, 12)), fs::perms(0755));
  write(root / "engine/data/large.bin", large);
  write(root / "engine/data/copy.bin", large);
  write(root / "empty", "");
  // No file lies below these two, so they can come back only through the index's dirs.
  fs::create_directories(root / "engine/nothing/deeper");

  const auto pack = dir / "engine.pack";
  const auto index = chunk_tree(root, pack);
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->pack, "engine.pack");

  std::vector<std::string> paths;
  for (const auto& f : index->files)
    paths.push_back(f.path);
  // The files are in path order, not in the order written above; "empty" comes first because m
  // sorts before n.
  EXPECT_EQ(paths, (std::vector<std::string>{"empty", "engine/bin/tool", "engine/data/copy.bin",
                                             "engine/data/large.bin", "engine/run.txt"}));
  EXPECT_EQ(index->dirs, (std::vector<std::string>{"engine", "engine/bin", "engine/data",
                                                   "engine/nothing", "engine/nothing/deeper"}));
  // The copy's chunks are packed once.
  EXPECT_EQ(index->files[2].chunks, index->files[3].chunks);
  // The 1 is the chunk of engine/run.txt; then come the tool's chunks and those of copy.bin.
  // large.bin adds none of its own, and the empty file has none.
  EXPECT_EQ(index->chunks.size(),
            1 + index->files[1].chunks.size() + index->files[2].chunks.size());

  // What is written is what a reader takes, against the pack's size.
  const auto read = read_index(write_index(*index), fs::file_size(pack));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, *index);

  // Rebuilt from the index that was read back, so the JSON text is part of the round trip.
  rebuild(*read, pack, dir / "rebuilt");
  EXPECT_EQ(contents(dir / "rebuilt"), contents(root));
}

TEST(ChunkTree, WhatChunksCannotHoldIsRefusedAndNoPackLeft) {
  struct Case {
    std::string name;
    // A plain function pointer takes lambdas without captures, so a case works from `root` alone.
    void (*make)(const fs::path& root);
    std::string says;
  };
  // The link points at a regular file that exists, so being a link is its one fault. The bytes ff
  // and fe occur nowhere in valid UTF-8.
  const std::vector<Case> cases = {
      {"a link", [](const fs::path& root) { fs::create_symlink("run.txt", root / "a/link"); },
       "a/link is a link"},
      {"a fifo",
       [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "a/fifo").c_str(), 0600), 0); },
       "a/fifo is not a regular file"},
      {"a name not UTF-8", [](const fs::path& root) { write(root / "a/\xff", "x"); },
       "a path that is not valid UTF-8"},
      {"an empty directory's name not UTF-8",
       [](const fs::path& root) { fs::create_directory(root / "a/\xfe"); },
       "a path that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // A new directory for every case, so one case's bad entry or pack cannot affect the next.
    const TempDir dir;
    // This also creates tree/a, where each case then puts its entry beside a good file.
    write(dir / "tree/a/run.txt", "x");
    c.make(dir / "tree");
    const auto got = chunk_tree(dir / "tree", dir / "p.pack");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, ErrorKind::kBadInput) << c.name;
    EXPECT_NE(got.error().message.find(c.says), std::string::npos)
        << c.name << ": " << got.error().message;
    EXPECT_FALSE(fs::exists(dir / "p.pack")) << c.name;
  }
}

TEST(ChunkTree, AnExistingPackIsNotOverwritten) {
  const TempDir dir;
  write(dir / "tree/a.txt", "x");
  write(dir / "p.pack", "old");
  const auto got = chunk_tree(dir / "tree", dir / "p.pack");
  ASSERT_FALSE(got);
  // An error is not enough: the old bytes must still be there, so the refusal has to come before
  // the pack is opened for truncation.
  EXPECT_EQ(read_whole(dir / "p.pack"), "old");
}

}  // namespace
}  // namespace orbinet::chunks
