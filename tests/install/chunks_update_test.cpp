// Updates rebuilt from content-defined chunks: the files installed now give every chunk they
// still hold, the pack beside the archive the rest, by range; anything wrong on the way leaves
// the archive to do it, once.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <zstd.h>

#include <gtest/gtest.h>

#include "chunks/index.h"
#include "install/install_fixture.h"
#include "report/report.h"

namespace orbinet::install {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ArchiveTree;
using testing::Install;
using testing::read_file;
using testing::Release;
using testing::ReleaseFile;

std::string lines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "line " + std::to_string(i) + " of a text that compresses well\n";
  return out;
}

ArchiveTree engine_tree(int version) {
  ArchiveTree tree{{"engine/run.sh", "#!/bin/sh\necho run\n"}, {"engine/text.txt", lines(8000)}};
  auto big = testing::pseudo_random(600'000, 1);
  if (version == 1) {
    tree["engine/old.txt"] = "only in the first release";
  } else {
    big.replace(300'000, 10'000, testing::pseudo_random(10'000, 9));
    tree["engine/new/added.bin"] = testing::pseudo_random(50'000, 7);
    tree["engine/new/empty/"] = "";
  }
  tree["engine/big.bin"] = big;
  return tree;
}

ArchiveTree app_tree(int version) {
  return {{"Orbinet Test.app/AppRun", std::string(testing::kOpenedAppRun)},
          {"Orbinet Test.app/Info.txt", std::to_string(version) + ".0.0"},
          {"Orbinet Test.app/lib.bin", testing::pseudo_random(200'000, 3)}};
}

// Release `version` with chunks for the engine and the application; node_modules the very archive
// of `earlier`, when given.
std::string publish(Release& r, int version, const Release* earlier = nullptr) {
  auto& engine = r.add("engine", "engine.7z", engine_tree(version));
  engine.version = std::to_string(version) + ".0.0";
  Release::add_chunks(engine, engine_tree(version));
  auto& nm = r.add("node_modules", "nm.7z", {{"node_modules.asar_tmp", "asar"}});
  if (earlier) nm = earlier->files()[1];
  auto& app = r.add("installer", "app.7z", app_tree(version));
  Release::add_chunks(app, app_tree(version));
  return r.publish(std::to_string(version) + ".0.0");
}

// Each tree's files as installed.
void expect_installed(const fs::path& root, const ArchiveTree& tree) {
  for (const auto& [path, content] : tree) {
    const auto placed = root / path;
    if (path.ends_with('/')) {
      EXPECT_TRUE(fs::is_directory(placed)) << path;
      continue;
    }
    EXPECT_EQ(read_file(placed), content) << path;
    const bool script = content.starts_with("#!");
    EXPECT_EQ((fs::status(placed).permissions() & fs::perms::owner_exec) != fs::perms::none, script)
        << path;
  }
}

struct Asked {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

class ChunkUpdate : public Install {
 public:
  void mark() {
    requests_seen_ = server_.requests().size();
    lines_seen_ = log_->lines().size();
  }
  // The names asked for below `dir` since mark(), each once, sorted.
  [[nodiscard]] std::vector<std::string> fetched(const std::string& dir) const {
    std::set<std::string> names;
    const auto requests = server_.requests();
    for (std::size_t i = requests_seen_; i < requests.size(); ++i) {
      const auto& path = requests[i].path;
      if (path.starts_with(dir + "/") && !path.ends_with(".yml")) {
        names.insert(path.substr(dir.size() + 1));
      }
    }
    return {names.begin(), names.end()};
  }
  // The ranges asked of `path` since mark(); a request without one as the whole file.
  [[nodiscard]] std::vector<Asked> ranges(const std::string& path) const {
    std::vector<Asked> out;
    const auto requests = server_.requests();
    for (std::size_t i = requests_seen_; i < requests.size(); ++i) {
      if (requests[i].path != path) continue;
      Asked a{0, UINT64_MAX};
      const auto range = requests[i].header("Range").value_or("");
      EXPECT_EQ(std::sscanf(range.c_str(), "bytes=%lu-%lu", &a.first, &a.last), 2) << range;
      out.push_back(a);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> logged(std::string_view part) const {
    std::vector<std::string> out;
    const auto all = log_->lines();
    for (std::size_t i = lines_seen_; i < all.size(); ++i) {
      if (all[i].find(part) != std::string::npos) out.push_back(all[i]);
    }
    return out;
  }

 private:
  std::size_t requests_seen_ = 0;
  std::size_t lines_seen_ = 0;
};

// Every chunk of `now` that `before` lacks, each asked for once, and nothing else.
void expect_only_missing_chunks(const ReleaseFile& before, const ReleaseFile& now,
                                const std::vector<Asked>& asked) {
  const auto old_index = chunks::read_index(before.index).value();
  const auto new_index = chunks::read_index(now.index).value();
  std::set<std::string> had;
  for (const auto& c : old_index.chunks)
    had.insert(c.sha256);
  std::uint64_t missing = 0;
  std::uint64_t covered = 0;
  for (const auto& c : new_index.chunks) {
    const auto last = c.offset + c.length - 1;
    const auto in = std::count_if(asked.begin(), asked.end(), [&](const Asked& a) {
      return a.first <= c.offset && last <= a.last;
    });
    const bool overlaps = std::any_of(asked.begin(), asked.end(), [&](const Asked& a) {
      return a.first <= last && c.offset <= a.last;
    });
    if (had.contains(c.sha256)) {
      EXPECT_FALSE(overlaps) << "chunk at " << c.offset << " was installed already";
    } else {
      ++missing;
      EXPECT_EQ(in, 1) << "chunk at " << c.offset;
      covered += c.length;
    }
  }
  EXPECT_GT(missing, 0U);
  std::uint64_t bytes = 0;
  for (const auto& a : asked)
    bytes += a.last - a.first + 1;
  EXPECT_EQ(bytes, covered);
}

TEST_F(ChunkUpdate, RebuildsTheChangedFilesFromChunksByteForByte) {
  Release v1(server_, "/v1");
  const auto first = publish(v1, 1);
  mark();
  install_ok(first);
  // A first install takes the archives and never asks for an index.
  EXPECT_EQ(fetched("/v1"), (std::vector<std::string>{"app.7z", "engine.7z", "nm.7z"}));

  Release v2(server_, "/v2");
  const auto second = publish(v2, 2, &v1);
  mark();
  install_ok(second);
  EXPECT_EQ(fetched("/v2"),
            (std::vector<std::string>{"app.7z.chunks", "app.7z.chunks.json", "engine.7z.chunks",
                                      "engine.7z.chunks.json"}));
  expect_only_missing_chunks(v1.file("engine"), v2.file("engine"), ranges("/v2/engine.7z.chunks"));
  expect_only_missing_chunks(v1.file("installer"), v2.file("installer"),
                             ranges("/v2/app.7z.chunks"));
  expect_installed(components_, engine_tree(2));
  expect_installed(bundle_.parent_path(), app_tree(2));
  EXPECT_FALSE(fs::exists(components_ / "engine/old.txt"));
  EXPECT_EQ(logged("rebuilt from chunks").size(), 2U);
  // What the installed files gave counts as reused bytes, as a kept component's do.
  json last;
  for (const auto& e : events("install_state_changed")) {
    const auto event = json::parse(e);
    if (event["state"] == "Downloading") last = event;
  }
  EXPECT_EQ(last["progress"], 100.0);
  EXPECT_GT(last["reused_bytes"].get<std::uint64_t>(), v2.file("node_modules").content.size());
  EXPECT_TRUE(logged("not rebuilt from chunks").empty());
  EXPECT_TRUE(opened());

  // The record describes the rebuilt files: the same release again keeps everything.
  mark();
  install_ok(second);
  EXPECT_TRUE(fetched("/v2").empty());

  // A repair takes the archives.
  context_.install.pipeline.repair = true;
  mark();
  install_ok(second);
  EXPECT_EQ(fetched("/v2"), (std::vector<std::string>{"app.7z", "engine.7z", "nm.7z"}));
  expect_installed(components_, engine_tree(2));
}

// The frame of a chunk that would unpack to a gigabyte: zstd's streaming form, with the size it
// pledges in its header.
std::string gigabyte_frame() {
  constexpr std::size_t kGigabyte = std::size_t{1} << 30U;
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setPledgedSrcSize(ctx, kGigabyte);
  const std::string zeros(std::size_t{1} << 20U, '\0');
  std::string frame;
  std::string out(ZSTD_CStreamOutSize(), '\0');
  for (std::size_t done = 0; done < kGigabyte; done += zeros.size()) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    const auto mode = done + zeros.size() == kGigabyte ? ZSTD_e_end : ZSTD_e_continue;
    for (std::size_t left = 1; in.pos < in.size || (mode == ZSTD_e_end && left != 0);) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      left = ZSTD_compressStream2(ctx, &o, &in, mode);
      frame.append(out.data(), o.pos);
    }
  }
  ZSTD_freeCCtx(ctx);
  return frame;
}

// The index with `edit` applied to its JSON; the feed's digest is the edited index's own.
void edit_index(ReleaseFile& f, const std::function<void(json&)>& edit) {
  auto doc = json::parse(f.index);
  edit(doc);
  f.index = doc.dump();
}

// The second release with `spoil` applied to the engine's files (chunks only for the engine).
std::string publish_spoilt(Release& r, const std::function<void(ReleaseFile&)>& spoil) {
  auto& engine = r.add("engine", "engine.7z", engine_tree(2));
  engine.version = "2.0.0";
  Release::add_chunks(engine, engine_tree(2));
  spoil(engine);
  r.add("node_modules", "nm.7z", {{"node_modules.asar_tmp", "asar"}});
  r.add("installer", "app.7z", app_tree(2));
  return r.publish("2.0.0");
}

struct Detour {
  std::string name;
  std::function<void(ReleaseFile& engine)> spoil;
  std::string why;  // in the log line of the fallback
};

class Fallback : public ChunkUpdate, public ::testing::WithParamInterface<Detour> {};

// Whatever goes wrong on the chunks' road, the archive installs the release, after one log line
// saying why; nothing of the road is left in the install.
TEST_P(Fallback, InstallsTheArchiveOnce) {
  Release v1(server_, "/v1");
  install_ok(publish(v1, 1));
  Release v2(server_, "/v2");
  const auto feed = publish_spoilt(v2, GetParam().spoil);
  mark();
  install_ok(feed);
  const auto line = logged("engine 2.0.0 is not rebuilt from chunks: ");
  ASSERT_EQ(line.size(), 1U);
  EXPECT_NE(line[0].find(GetParam().why), std::string::npos) << line[0];
  const auto names = fetched("/v2");
  EXPECT_NE(std::find(names.begin(), names.end(), "engine.7z"), names.end());
  EXPECT_TRUE(logged("engine 2.0.0 rebuilt from chunks").empty());
  expect_installed(components_, engine_tree(2));
  EXPECT_FALSE(fs::exists(components_ / "engine/old.txt"));
  EXPECT_FALSE(fs::exists(components_ / ".orbinet-staging"));
}

void PrintTo(const Detour& d, std::ostream* os) {
  *os << d.name;
}

void not_found(testing::Reply& r, const testing::RecordedRequest& /*request*/,
               std::size_t /*index*/) {
  r.status = 404;
}

void set_pack_byte(ReleaseFile& f, std::size_t at) {
  f.pack[at] = static_cast<char>(f.pack[at] ^ 0x01);
}

// The offset in the pack of the first chunk of `path`.
std::uint64_t first_chunk_of(const ReleaseFile& f, const std::string& path) {
  const auto index = chunks::read_index(f.index).value();
  for (const auto& file : index.files) {
    if (file.path == path) return index.chunks[file.chunks.front()].offset;
  }
  std::abort();
}

const std::vector<Detour> kDetours = {
    {"IndexMissing", [](ReleaseFile& f) { f.index_options.tweak = not_found; }, "404"},
    {"IndexDigestWrong",
     [](ReleaseFile& f) { f.index_digest = testing::digest_of("other", testing::Digest::kSha512); },
     "the index's digest is not the one the feed gives"},
    {"PackMissing", [](ReleaseFile& f) { f.pack_options.tweak = not_found; }, "404"},
    {"ChunkCorrupted",
     [](ReleaseFile& f) { set_pack_byte(f, first_chunk_of(f, "engine/new/added.bin") + 20); },
     "chunk"},
    {"RangesIgnored", [](ReleaseFile& f) { f.pack_options.ignore_range = true; }, "whole pack"},
    {"PathOutsideTheTree",
     [](ReleaseFile& f) {
       edit_index(f, [](json& d) { d["files"][0]["path"] = "engine/../../x"; });
     },
     "the index: "},
    {"FileOutsideItsFolder",
     [](ReleaseFile& f) { edit_index(f, [](json& d) { d["files"][0]["path"] = "other/x"; }); },
     "the index: "},
    {"ChunksDoNotAddUp",
     [](ReleaseFile& f) {
       edit_index(f, [](json& d) { d["files"][0]["size"] = d["files"][0]["size"].get<int>() + 1; });
     },
     "the index: "},
    {"IndexOverItsLimit", [](ReleaseFile& f) { f.index_size = std::uint64_t{1} << 40U; },
     "a size of 1099511627776 bytes"},
    {"GigabyteChunk",
     [](ReleaseFile& f) {
       // The added file's one chunk, replaced in the pack by a frame of a gigabyte of zeros.
       const auto frame = gigabyte_frame();
       edit_index(f, [&](json& d) {
         auto& chunks = d["chunks"];
         const auto at = chunks.size();
         chunks.push_back({std::string(64, 'a'), f.pack.size(), frame.size(), 50'000U});
         for (auto& file : d["files"]) {
           if (file["path"] == "engine/new/added.bin") file["chunks"] = json::array({at});
         }
       });
       f.pack += frame;
     },
     "a frame of 1073741824 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Chunks, Fallback, ::testing::ValuesIn(kDetours),
                         [](const auto& test) { return test.param.name; });

// A hostile index with no archive to fall back to: the install fails and leaves the earlier one
// as it was.
TEST_F(ChunkUpdate, AFailedFallbackLeavesTheEarlierInstallWhole) {
  Release v1(server_, "/v1");
  install_ok(publish(v1, 1));
  Release v2(server_, "/v2");
  const auto feed = publish_spoilt(v2, [](ReleaseFile& engine) {
    edit_index(engine, [](json& d) { d["files"][0]["path"] = "/etc/x"; });
    engine.tweak = not_found;
  });
  mark();
  ASSERT_EQ(install(feed).value(), json(nullptr));
  EXPECT_EQ(events("install_finished").back().find(R"({"error":true)"), 0U);
  const auto line = logged("engine 2.0.0 is not rebuilt from chunks: the index: ");
  ASSERT_EQ(line.size(), 1U);
  EXPECT_NE(line[0].find("an absolute path"), std::string::npos) << line[0];
  expect_installed(components_, engine_tree(1));
  expect_installed(bundle_.parent_path(), app_tree(1));
  EXPECT_FALSE(fs::exists(components_ / ".orbinet-staging"));
}

// The room a failed road booked goes to the archive that replaces it: on a disk with room for
// the update once, not twice, the fallback still installs.
TEST_F(ChunkUpdate, AFallbackTakesTheRoomTheRoadGaveBack) {
  // The first release takes some 1 MB, the update's archive 0.86 MB, its road 1.1 MB booked and
  // its unpacking 1 MB: 3.3 MB hold the update once but not beside the road.
  const testing::SmallDisk disk(data_, "size=3300k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Release v1(server_, "/v1");
  install_ok(publish(v1, 1));
  Release v2(server_, "/v2");
  const auto feed = publish_spoilt(
      v2, [](ReleaseFile& f) { set_pack_byte(f, first_chunk_of(f, "engine/new/added.bin") + 20); });
  mark();
  install_ok(feed);
  EXPECT_EQ(logged("engine 2.0.0 is not rebuilt from chunks: ").size(), 1U);
  expect_installed(components_, engine_tree(2));
}

// A server may gzip the index on the way, as nginx's `gzip` does for JSON: it is read decoded.
TEST_F(ChunkUpdate, AnIndexMayComeGzipped) {
  Release v1(server_, "/v1");
  install_ok(publish(v1, 1));
  Release v2(server_, "/v2");
  const auto feed = publish_spoilt(v2, [](ReleaseFile& f) {
    const auto gzipped = report::compress_bytes(f.index).value();
    f.index_options.tweak = [body = std::string(gzipped.begin(), gzipped.end())](
                                testing::Reply& r, const testing::RecordedRequest& request,
                                std::size_t /*index*/) {
      if (request.header("Accept-Encoding").value_or("").find("gzip") == std::string::npos) return;
      r.body = body;
      r.headers.emplace_back("Content-Encoding", "gzip");
    };
  });
  mark();
  install_ok(feed);
  EXPECT_EQ(logged("engine 2.0.0 rebuilt from chunks").size(), 1U);
  expect_installed(components_, engine_tree(2));
  std::size_t gzipped = 0;
  for (const auto& request : server_.requests()) {
    if (request.path == "/v2/engine.7z.chunks.json") {
      gzipped += request.header("Accept-Encoding").value_or("").find("gzip") != std::string::npos;
    }
  }
  EXPECT_EQ(gzipped, 1U);
}

}  // namespace
}  // namespace orbinet::install
