/*
 * Turns the archives of a release into chunk packs with JSON indexes beside them, and gives the
 * feed entries each index's address, SHA-512 and size. add_chunks runs stage for the installer and
 * then for the components in turn; stage unpacks into a scratch folder, and stage_unpacked cuts
 * the tree and checks the index. Final names are not touched at this point: results gather in
 * ChunkFiles, whose commit() renames packs and writes indexes. The caller must then call keep(),
 * or the destructor deletes what was placed.
 */
#include "make_chunks.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "chunks/index.h"
#include "chunks/tree.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "util/atomic_file.h"
#include "util/digest.h"
#include "util/extract.h"

namespace orbinet::feed {
namespace {

namespace fs = std::filesystem;

// What 7z said went wrong: its error lines, else its last line.
std::string tool_complaint(const std::string& output) {
  std::istringstream in(output);
  std::string errors;
  std::string last;
  for (std::string line; std::getline(in, line);) {
    const auto trimmed = trim(line);
    if (trimmed.empty()) continue;
    last = trimmed;
    // Output of "ERROR: a", "ERROR: b", "done" gives "ERROR: a; ERROR: b"; without the ERROR lines
    // it gives "done", and blank output gives an empty text.
    if (trimmed.starts_with("ERROR")) errors += (errors.empty() ? "" : "; ") + last;
  }
  return clipped(errors.empty() ? last : errors);
}

// The first entry in path order that chunks cannot hold (a link or a special file), if any.
Result<std::optional<std::string>> first_unchunkable(const fs::path& root) {
  std::error_code ec;
  std::optional<std::string> first;
  fs::recursive_directory_iterator it(root, ec);
  // A failed open or increment sets `ec` and ends the loop, so the check after it tells an
  // unreadable tree from a finished one.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // symlink_status looks at the link itself; plain status would follow it and pass a link to a
    // file as a regular file.
    const auto status = it->symlink_status(ec);
    // Leaving at once keeps the error, which the next increment(ec) would overwrite.
    if (ec) break;
    if (fs::is_directory(status) || fs::is_regular_file(status)) continue;
    auto relative = it->path().lexically_relative(root).generic_string();
    // Directory order is unspecified, so the whole tree is walked and the smallest path kept:
    // "b/link" found before "a/pipe" still reports "a/pipe", the same on every run.
    if (!first || relative < *first) first = std::move(relative);
  }
  if (ec) return make_error(ec).prefixed("cannot list " + root.string() + ": ");
  return first;
}

// What stage hands to stage_unpacked for one archive. `request` is a reference, so a Staging must
// not outlive the call that made it.
struct Staging {
  fs::path given;    // as the command line names it, for messages
  fs::path archive;  // absolute
  util::SevenZipExits exits;
  const MakeRequest& request;
};

// The archive's tree, unpacked into `folder`, cut into a pack staged in `files`; nothing when
// chunks cannot hold the tree.
Result<std::optional<parser::ChunkIndexRef>> stage_unpacked(const Staging& s,
                                                            const fs::path& folder,
                                                            ChunkFiles& files,
                                                            std::vector<std::string>& notes) {
  const auto name = s.archive.filename().string();
  const auto ran =
      util::run_7z_extract(s.archive.string(), folder.string(), s.request.tool_dir, s.exits);
  if (!ran) return ran.error().prefixed(fmt::format("{:?}: ", s.given.string()));
  // Here there is 7z output to quote, unlike the error above, which has only its own message.
  if (ran->failure) {
    return ran->failure->prefixed(fmt::format("{:?}: 7z cannot unpack it ({}): ", s.given.string(),
                                              tool_complaint(ran->run.output)));
  }
  const auto odd = first_unchunkable(folder);
  if (!odd) return odd.error();
  if (*odd) {
    notes.push_back(fmt::format(
        "{:?} holds {:?}, a link or special file, which chunks cannot hold: its entry gets no "
        "chunk index, and updates fetch the whole archive",
        s.given.string(), **odd));
    // An empty optional is a success: the run goes on, nothing is staged for this archive and its
    // entry stays without `chunks`.
    return std::nullopt;
  }
  const auto dir = s.archive.parent_path();
  // For "app.7z" and process 812 the names are ".app.7z.chunks.staged-812", "app.7z.chunks" and
  // "app.7z.chunks.json". All share the archive's folder, so commit() can rename within one file
  // system, and the process id keeps two simultaneous runs off each other's staged pack.
  ChunkFiles::Staged staged{
      .temporary_pack = dir / fmt::format(".{}.chunks.staged-{}", name, ::getpid()),
      .pack = dir / (name + ".chunks"),
      .index = dir / (name + ".chunks.json"),
      .index_text = {}};
  auto index = chunks::chunk_tree(folder, staged.temporary_pack);
  if (!index) return index.error().prefixed(fmt::format("{:?}: ", s.given.string()));
  // Registered before the checks below, so that a failure in any of them still gets the staged
  // pack removed by the destructor of `files`.
  auto& placed = files.add(std::move(staged));
  // The index must name the pack as it will be called after commit(), not its staged name, and
  // this has to be set before the text is written and hashed.
  index->pack = placed.pack.filename().string();
  auto text = chunks::write_index(*index);
  std::error_code ec;
  // The size comes from the staged file because the final name does not exist yet or belongs to an
  // earlier run; the rename leaves it unchanged.
  const auto pack_size = fs::file_size(placed.temporary_pack, ec);
  if (ec) return make_error(ec).prefixed("cannot read " + placed.temporary_pack.string() + ": ");
  // What installers would refuse is not published.
  if (text.size() > chunks::kMaxIndexText) {
    return make_error(ErrorKind::kBadInput,
                      fmt::format("{:?}: its chunk index would be {} bytes, more than installers "
                                  "read ({})",
                                  s.given.string(), text.size(), chunks::kMaxIndexText));
  }
  // Reads the finished text back against the real pack size, so an index its own reader rejects
  // stops the run before anything is placed.
  if (auto read = chunks::read_index(text, pack_size); !read) {
    return read.error().prefixed(
        fmt::format("{:?}: installers would refuse its chunk index: ", s.given.string()));
  }
  // Hashes the same string that commit() later writes; changing the text after this point would
  // make the feed's digest wrong.
  util::Hasher digest(util::DigestKind::kSha512);
  digest.update(text);
  auto sha512 = digest.finish();
  if (!sha512) return sha512.error();
  // Taken before the move below, which leaves `text` unspecified.
  const auto size = text.size();
  placed.index_text = std::move(text);
  return parser::ChunkIndexRef{.url = feed_address(s.request.base_url, placed.index),
                               .sha512 = std::move(*sha512),
                               .size = size};
}

// The archive unpacked into a folder of its own beside it (on the disk the pack goes to, not in a
// temporary folder that may live in memory), which is removed whatever happens.
Result<std::optional<parser::ChunkIndexRef>> stage(const fs::path& archive,
                                                   util::SevenZipExits exits,
                                                   const MakeRequest& request, ChunkFiles& files,
                                                   std::vector<std::string>& notes) {
  std::error_code ec;
  // Made absolute so that a bare "app.7z" has a real parent folder for the scratch folder and the
  // pack. The error is checked just after, since the call sits inside the initializer.
  const Staging s{archive, fs::absolute(archive, ec), exits, request};
  if (ec) return make_error(ec).prefixed(fmt::format("{:?}: ", archive.string()));
  auto pattern =
      (s.archive.parent_path() / fmt::format(".{}.unpacked-XXXXXX", s.archive.filename().string()))
          .string();
  // mkdtemp replaces the X's inside `pattern` itself, so the folder's real name can be read from
  // it only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return make_error(std::error_code(errno, std::generic_category()))
        .prefixed("cannot make a folder beside " + s.archive.string() + ": ");
  }
  const fs::path folder = pattern;
  auto staged = stage_unpacked(s, folder, files, notes);
  // Runs on success and failure alike, so stage_unpacked may return early without cleaning up the
  // folder.
  if (auto removed = platform::remove_tree(folder); !removed) {
    const auto left = removed.error().prefixed("cannot remove " + folder.string() + ": ");
    // A folder left behind fails even a good result; after an earlier error it is only put in
    // brackets ahead of that message, so the first cause is still reported.
    return staged ? left : staged.error().prefixed("(" + left.message + ") ");
  }
  return staged;
}

// Reports instead of returning an error because its caller is a destructor, which has nobody to
// hand one to.
void remove_or_say(const fs::path& path) {
  if (auto removed = platform::remove_file(path); !removed) {
    std::cerr << "orbinet-feed: cannot remove " << printable(path.string()) << ": "
              << printable(removed.error().message) << '\n';
  }
}

}  // namespace

// Does nothing after keep(), which empties the list. Otherwise the flags set by commit() tell
// which name each pack bears now, so files commit() never reached are left alone.
ChunkFiles::~ChunkFiles() {
  for (const auto& s : staged_) {
    if (!s.pack_placed) remove_or_say(s.temporary_pack);
    if (s.pack_placed) remove_or_say(s.pack);
    if (s.index_placed) remove_or_say(s.index);
  }
}

Result<void> ChunkFiles::commit() {
  for (auto& s : staged_) {
    std::error_code ec;
    fs::rename(s.temporary_pack, s.pack, ec);
    if (ec) return make_error(ec).prefixed("cannot write " + s.pack.string() + ": ");
    // Set only once the rename has worked: from here the destructor must remove the final name, as
    // the staged one is gone.
    s.pack_placed = true;
    if (auto written = util::write_file_atomically(s.index, s.index_text); !written) {
      return written.error().prefixed("cannot write " + s.index.string() + ": ");
    }
    s.index_placed = true;
  }
  return {};
}

Result<void> add_chunks(parser::Config& config, const MakeRequest& request, ChunkFiles& files,
                        std::vector<std::string>& notes) {
  // As the installer unpacks them: any warning fails the application, not a component.
  auto app = stage(request.installer, util::SevenZipExits::kStrict, request, files, notes);
  if (!app) return app.error();
  // Needs `config` as make_config returns it, with one entry in `files` and one component per
  // requested component in the same order; nothing here checks that.
  config.files.front().chunks = std::move(*app);
  for (std::size_t i = 0; i < request.components.size(); ++i) {
    auto c = stage(request.components[i].file, util::SevenZipExits::kWarningsPass, request, files,
                   notes);
    // Archives staged before this failure stay listed in `files`, whose destructor removes their
    // packs.
    if (!c) return c.error();
    config.componments[i].chunks = std::move(*c);
  }
  return {};
}

}  // namespace orbinet::feed
