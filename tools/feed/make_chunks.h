// The chunk files of a release: each archive unpacked as the installer unpacks it, its tree cut
// into a pack beside the archive (`<archive>.chunks`) and described by an index
// (`<archive>.chunks.json`) that the feed entry's `chunks` key names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "make_feed.h"
#include "parser/feed.h"

namespace orbinet::feed {

// The packs and indexes of one run, staged beside their archives until commit() puts them in
// place. Until keep(), whatever of them exists is removed when this goes: a run that fails leaves
// no pack or index of its own (an earlier run's stay unless commit() replaced them).
class ChunkFiles {
 public:
  struct Staged {
    std::filesystem::path temporary_pack;  // hidden, beside `pack`
    std::filesystem::path pack;
    std::filesystem::path index;
    std::string index_text;
    bool pack_placed = false;
    bool index_placed = false;
  };

  ChunkFiles() = default;
  ~ChunkFiles();
  ChunkFiles(const ChunkFiles&) = delete;
  ChunkFiles& operator=(const ChunkFiles&) = delete;

  // Staged from now on: removed unless kept. The reference lasts until the next add().
  Staged& add(Staged staged) { return staged_.emplace_back(std::move(staged)); }
  // Each pack renamed to its name, each index written, in the order a reader of the folder never
  // finds an index without its pack.
  Result<void> commit();
  // The run has succeeded: what commit() placed stays.
  void keep() { staged_.clear(); }

 private:
  std::vector<Staged> staged_;
};

// Gives the application archive's entry and each component's the `chunks` key, staging their
// files in `files`. An archive whose tree holds a link or a special file, which chunks cannot
// hold, gets no key: one line of `notes` names it and the first such entry. Any other failure
// (7z cannot unpack it, a full disk) is the run's.
Result<void> add_chunks(parser::Config& config, const MakeRequest& request, ChunkFiles& files,
                        std::vector<std::string>& notes);

}  // namespace orbinet::feed
