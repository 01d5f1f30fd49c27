// `orbinet-feed make --chunks` and the chunk checks of `check`, on real archives and a release
// served from loopback.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "chunks/index.h"
#include "chunks/pack.h"
#include "core/build_settings.h"
#include "parser/feed_yaml.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/scoped.h"
#include "support/small_disk.h"
#include "tools/feed_tool.h"
#include "util/digest.h"

namespace orbinet {
namespace {

namespace fs = std::filesystem;
using testing::has_all;
using testing::lines_of;
using testing::run_feed_tool;

// Bytes that do not compress, so that a file is cut into several chunks.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out)
    c = static_cast<char>(gen());
  return out;
}

std::string app_name() {
  return std::string(build::kProductName) + ".app";
}

const testing::ArchiveTree& app_tree() {
  static const testing::ArchiveTree tree = {
      {app_name() + "/Contents/MacOS/run", "#!/bin/sh\n"},
      {app_name() + "/Contents/Resources/data.bin", noise(300'000, 1)}};
  return tree;
}

const testing::ArchiveTree& engine_tree() {
  static const testing::ArchiveTree tree = {{"engine/run", "engine bytes"},
                                            {"engine/lib/big.bin", noise(200'000, 2)}};
  return tree;
}

// The names in `dir`, hidden ones too.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Every file in `dir` with its bytes.
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& name : names_in(dir))
    out[name] = testing::read_file(dir / name);
  return out;
}

// The regular files the index and pack beside `archive` give back, by path.
std::map<std::string, std::string> rebuilt(const fs::path& archive) {
  const auto name = archive.filename().string();
  const auto pack = testing::read_file(archive.parent_path() / (name + ".chunks"));
  const auto index = chunks::read_index(
      testing::read_file(archive.parent_path() / (name + ".chunks.json")), pack.size());
  std::map<std::string, std::string> files;
  if (!index) {
    ADD_FAILURE() << name << ": " << index.error().message;
    return files;
  }
  EXPECT_EQ(index->pack, name + ".chunks");
  for (const auto& file : index->files) {
    for (const auto i : file.chunks) {
      const auto& c = index->chunks[i];
      const auto bytes = chunks::decompress_chunk(pack.substr(c.offset, c.length), c);
      if (!bytes) {
        ADD_FAILURE() << name << ": " << bytes.error().message;
        return files;
      }
      files[file.path] += *bytes;
    }
  }
  return files;
}

std::map<std::string, std::string> regular_files(const testing::ArchiveTree& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : tree)
    if (!path.ends_with('/')) out[path] = content;
  return out;
}

std::string make_args(const fs::path& dir, const std::string& more = "") {
  return "make --chunks --version 2.0 --installer '" + (dir / "Demo App-2.0.7z").string() +
         "' --component 'engine=" + (dir / "engine.7z").string() + "' -o '" +
         (dir / "latest-mac.yml").string() + "'" + more;
}

// Each archive's tree, as 7z unpacks it, comes back whole from its pack and index; the feed names
// the index by its address, size and SHA-512; nothing else is left beside the archives.
TEST(FeedChunks, MakeWritesAPackAndAnIndexForEveryArchive) {
  const testing::TempDir dir;
  const testing::ArchiveTree modules = {{"node_modules.asar_tmp", noise(70'000, 3)},
                                        {"node_modules/left-pad/index.js", "module.exports"}};
  testing::make_archive(dir / "Demo App-2.0.7z", app_tree());
  testing::make_archive(dir / "engine.7z", engine_tree());
  testing::make_archive(dir / "modules.7z", modules);
  const std::string args =
      make_args(dir.path(), " --base-url https://cdn.example/r --component 'node_modules=" +
                                (dir / "modules.7z").string() + "'");
  for (int run = 0; run < 2; ++run) {  // the second replaces the first's files
    const auto r = run_feed_tool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"Demo App-2.0.7z", "Demo App-2.0.7z.chunks",
                                     "Demo App-2.0.7z.chunks.json", "engine.7z", "engine.7z.chunks",
                                     "engine.7z.chunks.json", "modules.7z", "modules.7z.chunks",
                                     "modules.7z.chunks.json", "latest-mac.yml"}));
  }
  const auto config = parser::decode_config(testing::read_file(dir / "latest-mac.yml"));
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->componments.size(), 2U);
  const std::vector<std::tuple<std::optional<parser::ChunkIndexRef>, std::string, std::string,
                               testing::ArchiveTree>>
      archives = {
          {config->files[0].chunks, "Demo App-2.0.7z", "Demo%20App-2.0.7z", app_tree()},
          {config->componments[0].chunks, "engine.7z", "engine.7z", engine_tree()},
          {config->componments[1].chunks, "modules.7z", "modules.7z", modules},
      };
  for (const auto& [ref, name, escaped, tree] : archives) {
    ASSERT_TRUE(ref) << name;
    const auto index = dir / (name + ".chunks.json");
    EXPECT_EQ(ref->url, "https://cdn.example/r/" + escaped + ".chunks.json");
    EXPECT_EQ(ref->size, fs::file_size(index)) << name;
    EXPECT_EQ(ref->sha512, *util::calc_sha512(index.string(), true)) << name;
    EXPECT_EQ(rebuilt(dir / name), regular_files(tree)) << name;
  }

  // Without --chunks, no key.
  const auto plain = dir / "plain.yml";
  const auto r = run_feed_tool(
      "make --version 2.0 --installer '" + (dir / "Demo App-2.0.7z").string() +
      "' --component 'engine=" + (dir / "engine.7z").string() + "' -o '" + plain.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto unchunked = parser::decode_config(testing::read_file(plain)).value();
  EXPECT_FALSE(unchunked.files[0].chunks);
  EXPECT_FALSE(unchunked.componments[0].chunks);
}

// Chunks hold regular files only: an archive with a link gets no key, and make says so once.
TEST(FeedChunks, AnArchiveWithALinkGetsNoIndex) {
  const testing::TempDir dir;
  testing::make_archive(dir / "Demo App-2.0.7z", app_tree());
  const testing::TempDir staging;
  fs::create_directories(staging / "engine");
  testing::write_file(staging / "engine/run", "engine bytes");
  fs::create_symlink("run", staging / "engine/current");
  const auto tool = platform::executable_dir().value() / "7z";
  ASSERT_EQ(
      testing::run_command("cd '" + staging.path().string() + "' && '" + tool.string() +
                           "' a -bd -snl '" + (dir / "engine.7z").string() + "' . > /dev/null 2>&1")
          .status,
      0);

  const auto r = run_feed_tool(make_args(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto said = lines_of(r.out, "orbinet-feed: ");
  ASSERT_EQ(said.size(), 1U) << r.out;
  EXPECT_TRUE(has_all(said[0], {"engine.7z\" holds \"engine/current\"", "a link"})) << r.out;
  const auto config = parser::decode_config(testing::read_file(dir / "latest-mac.yml")).value();
  EXPECT_TRUE(config.files[0].chunks);
  EXPECT_FALSE(config.componments[0].chunks);
  EXPECT_FALSE(fs::exists(dir / "engine.7z.chunks"));
  EXPECT_FALSE(fs::exists(dir / "engine.7z.chunks.json"));
}

// A run that cannot cut an archive fails and leaves the folder as the last good run left it: no
// pack, index or unpacked tree of its own, the earlier feed and chunk files untouched.
TEST(FeedChunks, AFailedRunLeavesNoChunkFilesOfItsOwn) {
  struct Case {
    std::string what;
    std::string archive;
    std::function<std::string(std::string)> fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an application archive 7z cannot unpack", "Demo App-2.0.7z",
       [](const std::string&) { return std::string("not an archive"); },
       "Demo App-2.0.7z\": 7z cannot unpack it"},
      {"a component with a broken byte", "engine.7z",
       [](std::string bytes) {
         bytes[bytes.size() / 4] = static_cast<char>(bytes[bytes.size() / 4] ^ 0x55);
         return bytes;
       },
       "engine.7z\": 7z cannot unpack it"},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    testing::make_archive(dir / "Demo App-2.0.7z", app_tree(), "-mx0");
    testing::make_archive(dir / "engine.7z", engine_tree(), "-mx0");
    ASSERT_EQ(run_feed_tool(make_args(dir.path())).status, 0) << c.what;
    auto before = contents_of(dir.path());
    testing::write_file(dir / c.archive, c.fault(before[c.archive]));
    before[c.archive] = testing::read_file(dir / c.archive);

    const auto r = run_feed_tool(make_args(dir.path()));
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(contents_of(dir.path()), before) << c.what;
  }
}

// A disk that fills while the archives are unpacked or cut fails the run the same way.
TEST(FeedChunks, AFullDiskFailsTheRun) {
  const testing::TempDir dir;
  const testing::SmallDisk disk(dir / "disk", "size=800k");
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own here: " << disk.why();
  const auto release = dir / "disk";
  testing::make_archive(release / "Demo App-2.0.7z", app_tree(), "-mx0");
  testing::make_archive(release / "engine.7z", engine_tree(), "-mx0");
  const auto before = names_in(release);

  const auto r = run_feed_tool(make_args(release));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(names_in(release), before) << r.out;
}

// A release published with its chunk files, served on loopback.
struct ChunkedRelease {
  ChunkedRelease() {
    testing::make_archive(dir / "Demo App-2.0.7z", app_tree());
    testing::make_archive(dir / "engine.7z", engine_tree());
    const auto made = run_feed_tool(make_args(dir.path()));
    if (made.status != 0) ADD_FAILURE() << made.out;
    for (const auto& [name, bytes] : contents_of(dir.path()))
      serve(name, testing::serve_file(std::make_shared<const std::string>(bytes)));
  }
  void serve(const std::string& name, testing::Handler handler) {
    std::string escaped;
    for (const char c : name)
      escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    server.route("/r/" + escaped, std::move(handler));
  }
  testing::CommandResult check() {
    return run_feed_tool("check --timeout 2 '" + server.url("/r/latest-mac.yml") + "'");
  }

  testing::TempDir dir;
  testing::HttpServer server;
};

// Each archive's index is fetched whole and read as installers read it, and one chunk of its
// pack by its exact range; every line passes.
TEST(FeedChunks, CheckPassesAPublishedRelease) {
  ChunkedRelease t;
  const auto r = t.check();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(lines_of(r.out, "FAIL").empty()) << r.out;
  for (const std::string name : {"app ", "engine "}) {
    const auto ok = lines_of(r.out, "ok    " + name);
    EXPECT_EQ(ok.size(), 7U) << r.out;
    for (const std::string check : {"index", "pack"}) {
      EXPECT_EQ(std::count_if(ok.begin(), ok.end(),
                              [&](const auto& l) { return has_all(l, {"  " + check + "  "}); }),
                1)
          << name << check << "\n"
          << r.out;
    }
  }
  // Every request for a pack asked for one range with both its ends.
  const auto asked = t.server.requests("/r/engine.7z.chunks");
  ASSERT_EQ(asked.size(), 2U);
  for (const auto& request : asked) {
    const auto range = request.header("Range");
    ASSERT_TRUE(range);
    EXPECT_TRUE(range->starts_with("bytes=") && !range->ends_with('-')) << *range;
  }
}

// A pack with a broken byte in the chunk asked for, a server that ignores ranges, an index that
// is not the feed's: each fails its line, and the run.
TEST(FeedChunks, CheckFailsABrokenPackAServerWithoutRangesAndAnotherIndex) {
  struct Case {
    std::string what;
    std::string file;  // served instead by `handler`
    std::function<testing::Handler(const std::string& bytes, const std::string& index)> handler;
    std::vector<std::string> failing;  // parts of the one FAIL line
  };
  const auto file = [](std::string bytes, testing::FileOptions options = {}) {
    return testing::serve_file(std::make_shared<const std::string>(std::move(bytes)),
                               std::move(options));
  };
  const std::vector<Case> cases = {
      {"a broken byte in the pack's middle chunk",
       "engine.7z.chunks",
       [&](std::string pack, const std::string& index_text) {
         const auto index = chunks::read_index(index_text).value();
         const auto& c = index.chunks[index.chunks.size() / 2];
         pack[c.offset + c.length / 2] = static_cast<char>(pack[c.offset + c.length / 2] ^ 1);
         return file(std::move(pack));
       },
       {"engine", "pack", "chunk "}},
      {"a server that ignores ranges",
       "Demo App-2.0.7z.chunks",
       [&](const std::string& pack, const std::string&) {
         return file(pack, {.ignore_range = true});
       },
       {"app", "pack", "ignores byte ranges"}},
      {"another index",
       "engine.7z.chunks.json",
       [&](std::string index, const std::string&) {
         index.back() = ' ';
         return file(std::move(index));
       },
       {"engine", "index", "the feed says SHA-512"}},
  };
  for (const auto& c : cases) {
    ChunkedRelease t;
    const auto name = c.file.substr(0, c.file.find(".chunks"));
    t.serve(c.file, c.handler(testing::read_file(t.dir / c.file),
                              testing::read_file(t.dir / (name + ".chunks.json"))));
    const auto r = t.check();
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    const auto failing = lines_of(r.out, "FAIL");
    ASSERT_EQ(failing.size(), 1U) << c.what << "\n" << r.out;
    EXPECT_TRUE(has_all(failing[0], c.failing)) << c.what << "\n" << r.out;
  }
}

}  // namespace
}  // namespace orbinet
