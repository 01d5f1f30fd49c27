// What reading a hostile index of the largest size taken costs: every allocation of the test
// program is counted, and a read's peak of live bytes compared with what was live before it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "chunks/index.h"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const auto now = live.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  for (auto high = peak.load(); now > high && !peak.compare_exchange_weak(high, now);) {
  }
  return block;
}

void uncounted(void* block) {
  if (block == nullptr) return;
  live.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted(size);
}
void* operator new[](std::size_t size) {
  return counted(size);
}
void operator delete(void* block) noexcept {
  uncounted(block);
}
void operator delete[](void* block) noexcept {
  uncounted(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  uncounted(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  uncounted(block);
}

namespace orbinet::chunks {
namespace {

const std::string kSha(64, 'a');
const std::string kHead = R"({"format":"orbinet-chunks-1","pack":"p",)";
// The most a read of each text below may take besides the text: as much again. What is kept of
// a chunk, file or path is never much larger than its text, and the rest is bounded by limits.
constexpr std::size_t kBound = kMaxIndexText;

struct Measured {
  std::size_t grown = 0;  // bytes
  std::string said;
};

// read_index of `text`: what it said, and how far its allocations took the heap's live bytes.
Measured read_counted(const std::string& text) {
  const auto before = live.load();
  peak.store(before);
  const auto read = read_index(text);
  return {peak.load() - before, read ? std::string("accepted") : read.error().message};
}

// `head`, then `piece` as often as fits in `size` bytes with `tail` after it.
std::string repeated(const std::string& head, const std::string& piece, const std::string& tail,
                     std::size_t size = kMaxIndexText) {
  const auto length = (size - head.size() - tail.size()) / piece.size() * piece.size();
  std::string body = piece;
  while (body.size() * 2 <= length)
    body += std::string(body);
  body += body.substr(0, length - body.size());
  if (body.back() == ',') body.pop_back();
  return head + body + tail;
}

// `head`, then as many of `element(i)` as fit in the largest text taken before `tail`.
std::string filled(const std::string& head, const std::function<std::string(std::size_t)>& element,
                   const std::string& tail, std::size_t most = SIZE_MAX) {
  std::string text;
  text.reserve(kMaxIndexText);
  text = head;
  for (std::size_t i = 0; i < most; ++i) {
    auto next = element(i);
    if (text.size() + next.size() + tail.size() > kMaxIndexText) break;
    text += next;
  }
  if (text.back() == ',') text.pop_back();
  return text + tail;
}

TEST(ChunkIndexMemory, HostileIndexesAreRefusedWithinABoundOverTheirText) {
  struct Case {
    std::string name;
    std::function<std::string()> text;
    std::string says;
  };
  const auto one_file = [](const std::string& before, const std::string& after,
                           std::size_t size = kMaxIndexText) {
    return repeated(kHead + R"("chunks":[[")" + kSha + R"(",0,20,16384]],"dirs":[],"files":[)" +
                        R"({"path":"f","mode":420,"sha256":")" + kSha + R"(",)" + before +
                        R"("chunks":[)",
                    "0,", "]" + after + "}]}", size);
  };
  const std::string huge = R"("size":18446744073709551615)";
  const std::vector<Case> cases = {
      {"one file of millions of chunks, its size first", [&] { return one_file(huge + ",", ""); },
       "an index of over 4,000,000 chunk references"},
      {"one file of millions of chunks, its size after them",
       [&] { return one_file("", "," + huge); }, "an index of over 4,000,000 chunk references"},
      // Nothing of a list is kept after its first fault; the rest is only counted.
      {"one small file of millions of chunks",
       [&] { return one_file(R"("size":16384,)", "", kMaxIndexText / 4); },
       "file 0: more chunks than its size allows"},
      // As many as fit, all at offset 0: an overlap is only found once they are sorted.
      {"nearly a million tiny chunks, overlapping",
       [] {
         return repeated(kHead + R"("chunks":[)", R"([")" + kSha + R"(",0,1,1],)",
                         R"(],"dirs":[],"files":[]})");
       },
       "chunk 1: a range that overlaps another chunk's"},
      {"all the files listed before the chunks, nearly half a million, overlapping",
       [] {
         const auto files = filled(R"("files":[)",
                                   [](std::size_t i) {
                                     return R"({"path":"f)" + std::to_string(i) +
                                            R"(","mode":420,"size":262144,"sha256":")" + kSha +
                                            R"(","chunks":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},)";
                                   },
                                   "],", kMaxIndexFiles);
         return repeated(kHead + files + R"("dirs":[],"chunks":[)", R"([")" + kSha + R"(",0,1,1],)",
                         "]}");
       },
       "chunk 1: a range that overlaps another chunk's"},
      {"too many files",
       [] {
         return filled(
             kHead + R"("chunks":[],"dirs":[],"files":[)",
             [](std::size_t i) {
               return R"({"path":"f)" + std::to_string(i) + R"(","mode":420,"size":0,"sha256":")" +
                      kSha + R"(","chunks":[]},)";
             },
             "]}", kMaxIndexFiles + 1);
       },
       "an index of over 200,000 files"},
      {"too many directories",
       [] {
         return filled(
             kHead + R"("chunks":[],"dirs":[)",
             [](std::size_t i) {
               auto name = std::to_string(i);
               return R"("d)" + std::string(8 - name.size(), '0') + name + R"(",)";
             },
             R"(],"files":[]})", kMaxIndexDirs + 1);
       },
       "an index of over 200,000 directories"},
      {"one long path",
       [] {
         return repeated(kHead + R"("chunks":[],"dirs":[],"files":[{"path":")", "x", R"("}]})");
       },
       "an index with a string or number over 32 KiB"},
  };
  for (const auto& c : cases) {
    const auto text = c.text();
    const auto measured = read_counted(text);
    EXPECT_EQ(measured.said, c.says) << c.name;
    EXPECT_LE(measured.grown, kBound) << c.name;
    std::printf("%s: %.1f MiB of text, the peak %.1f MiB higher\n", c.name.c_str(),
                static_cast<double>(text.size()) / (1 << 20U),
                static_cast<double>(measured.grown) / (1 << 20U));
  }
}

}  // namespace
}  // namespace orbinet::chunks
