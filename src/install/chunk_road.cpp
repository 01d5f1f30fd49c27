/*
 * Builds a component from chunks of installed files and the missing ones of a pack, instead of
 * from its archive. rebuild_from_chunks fetches the index, prepare checks it, plans the fetch and
 * books disk room, and fetch_and_rebuild fills the store and writes the tree. The order matters:
 * the index is parsed only after its digest matched, and the pack is asked only once the plan
 * costs less than the archive and the room is booked. A failure gives the room back but may leave
 * files behind, which clear_chunk_road removes.
 */
#include "install/chunk_road.h"

#include <system_error>

#include <fmt/format.h>

#include "chunks/index.h"
#include "core/log.h"
#include "core/redact.h"
#include "install/chunk_fetch.h"
#include "install/chunk_local.h"
#include "install/chunk_rebuild.h"
#include "install/component_layout.h"
#include "net/client_factory.h"
#include "net/retry.h"
#include "net/url.h"
#include "platform/file_io.h"
#include "runtime/blocking.h"
#include "util/digest.h"
#include "util/dirs.h"

namespace orbinet::install {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

spdlog::logger& log() {
  return logger(target::kMain);
}

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

// The index as the feed describes it: its size and SHA-512, read no further than that size.
asio::awaitable<Result<std::string>> fetch_index(const net::HttpClient& client,
                                                 const parser::ChunkIndexRef& ref) {
  // Refused before any request, because this size becomes the limit for reading the answer and
  // must itself have a bound.
  if (ref.size == 0 || ref.size > chunks::kMaxIndexText) {
    co_return bad(fmt::format("the feed gives the index a size of {} bytes", ref.size));
  }
  // JSON of digests halves in gzip, which a server may apply on the way; curl decodes it, so the
  // size and digest below are the index's own.
  net::Headers headers{{"Accept-Encoding", "gzip"}};
  auto response = co_await client.get(ref.url, std::move(headers));
  if (!response) co_return response.error();
  if (response->status() != 200) co_return net::answer_error(*response);
  auto text = co_await response->read_all(static_cast<std::size_t>(ref.size));
  if (!text) co_return text.error();
  // Told apart from a wrong digest so that the error names both sizes.
  if (text->size() != ref.size) {
    co_return bad(fmt::format("the index has {} bytes, not the feed's {}", text->size(), ref.size));
  }
  if (util::sha512_base64(*text) != ref.sha512) {
    co_return make_error(ErrorKind::kDigest, "the index's digest is not the one the feed gives");
  }
  co_return text;
}

// The index's files as an archive listing, for the rules an archive's top follows.
std::vector<util::ArchiveEntry> as_listing(const chunks::Index& index) {
  std::vector<util::ArchiveEntry> entries;
  entries.reserve(index.dirs.size() + index.files.size());
  for (const auto& d : index.dirs)
    entries.push_back({.path = d, .directory = true, .size = 0});
  for (const auto& f : index.files)
    entries.push_back({.path = f.path, .directory = false, .size = f.size});
  return entries;
}

Result<void> check_top(const chunks::Index& index, const ChunkRoad& road) {
  // An application's entries must be the top itself or lie below it. The slash in the comparison
  // matters: with the top "app", "app/x" passes and "app2/x" does not. Other components follow the
  // layout rules that also hold for archives.
  if (road.application) {
    // Folders alone do not make an application; without this check the loop below would accept an
    // empty index.
    if (index.files.empty()) return bad("the index holds no file of " + road.top);
    for (const auto& entry : as_listing(index)) {
      if (entry.path != road.top && !entry.path.starts_with(road.top + "/")) {
        return bad(fmt::format("the index's {:?} lies outside {}", entry.path, road.top));
      }
    }
    return {};
  }
  if (auto fault = component_layout_fault(as_listing(index), road.top)) return bad(*fault);
  return {};
}

// The pack's address: its name, escaped as the publisher's tool escapes file names, beside the
// index.
Result<std::string> pack_address(const std::string& index_url, const std::string& pack) {
  // Escaped before it is resolved: a raw ? or # in the name would otherwise be read as the start
  // of a query or fragment.
  const auto reference = net::form_encoded(pack);
  if (!reference) return reference.error();
  auto url = net::Url::parse(index_url);
  if (!url) return url.error();
  if (auto resolved = url->resolve(*reference); !resolved) return resolved.error();
  return url->text();
}

// What prepare hands to the later steps. `booked` is the exact amount to release if they fail;
// `tree_size` and `reused` are unpacked bytes and feed the progress.
struct Prepared {
  chunks::Index index;
  std::vector<std::optional<LocalChunk>> local;
  FetchPlan plan;
  std::uint64_t tree_size = 0;
  std::uint64_t reused = 0;
  std::uint64_t booked = 0;
};

// Blocks: the index read and checked, the staging place made, the installed files cut, the room
// booked unless the archive (of `archive_size` bytes) costs less.
Result<Prepared> prepare(const std::string& text, const ChunkRoad& road,
                         std::uint64_t archive_size) {
  auto index = chunks::read_index(text);
  if (!index) return index.error().prefixed("the index: ");
  // Checked before the staging folder is touched, so an index that is refused leaves road.tree as
  // it was.
  if (auto top = check_top(*index, road); !top) return top.error().prefixed("the index: ");
  if (auto made = util::make_empty_dir(road.tree); !made) return made.error();
  Prepared p{.index = std::move(*index)};
  p.local = find_local_chunks(road.installed_root, road.installed, p.index);
  p.plan = plan_fetch(p.index, p.local);
  for (const auto& f : p.index.files) {
    p.tree_size += f.size;
    for (const auto number : f.chunks) {
      // Counted once per use, like tree_size: a local chunk of 100 bytes that two files contain
      // adds 200.
      if (p.local[number]) p.reused += p.index.chunks[number].size;
    }
  }
  // Past the archive's size the road costs more than it saves.
  if (p.plan.pack_bytes >= archive_size) {
    return bad(fmt::format("the missing chunks take {} bytes of the pack, the archive {}",
                           p.plan.pack_bytes, archive_size));
  }
  auto listing = as_listing(p.index);
  // The store lies on the disk beside the growing tree until the rebuild ends, so its size is
  // booked along with the files. This entry exists only in the listing used for the sum.
  listing.push_back({.path = ".fetched", .directory = false, .size = p.plan.store_size});
  const auto what =
      road.application ? std::string("the application") : fmt::format("{:?}", road.top);
  p.booked = unpacked_size(listing);
  // The booking is the last step that can fail here, so the earlier returns have no room to give
  // back.
  if (auto booked = road.space->book_unpacking(road.booked_in, what, p.booked); !booked) {
    return booked.error();
  }
  return p;
}

// The missing chunks fetched, then the tree rebuilt: what the road took.
asio::awaitable<Result<ChunkOutcome>> fetch_and_rebuild(const ChunkRoad& road,
                                                        const net::HttpClient& client,
                                                        const Prepared& p, ChunkProgress& shown) {
  // Worked out before the store is created, so a bad pack name leaves no file behind.
  const auto pack_url = pack_address(road.index.url, p.index.pack);
  if (!pack_url) co_return pack_url.error().prefixed("the pack's address: ");
  (void)co_await shown.sender->send(shown.now());
  // Readable as well, since rebuild_tree reads the chunks back through this same descriptor.
  auto store = platform::create_new_file(road.store, {.mode = 0600, .readable = true});
  if (!store) co_return store.error().prefixed("cannot create the chunks' store: ");
  auto fetched = co_await fetch_chunks(client, *pack_url, p.index, p.plan, store->get(), shown);
  if (!fetched) co_return fetched.error();
  // The lambda holds references into this frame, which stays alive because the coroutine waits for
  // it here.
  auto rebuilt = co_await runtime::blocking([&]() -> Result<void> {
    // The result is kept aside so that the store is removed whether the rebuild worked or not. If
    // the fetch failed, this point is not reached and the store is left to clear_chunk_road.
    auto done = rebuild_tree(road.tree, p.index, p.local, p.plan, store->get());
    (void)platform::remove_file(road.store);
    return done;
  });
  if (!rebuilt) co_return rebuilt.error();
  co_return ChunkOutcome{.fetched = *fetched, .reused = p.reused, .ranges = p.plan.ranges.size()};
}

}  // namespace

// Takes the whole road, from index to finished tree. Errors before prepare succeeds return
// directly, as no room is booked by then; a later one releases the booking first, so the caller
// can go on to the archive.
asio::awaitable<Result<ChunkOutcome>> rebuild_from_chunks(
    const parser::Component& component, const ChunkRoad& road,
    runtime::Sender<download::Progress>& progress, const ComponentLimits& limits) {
  auto client = create_http_client(limits.timeout, limits.speed_floor);
  if (!client) co_return client.error();
  log().info("{} {}: rebuilding it from chunks, index {}", component.role, component.version,
             redact_address(road.index.url));
  auto text = co_await fetch_index(*client, road.index);
  if (!text) co_return text.error();
  // Cutting and hashing installed files can take long, so it runs outside the coroutine's thread;
  // `text` and `road` are borrowed until it ends.
  auto prepared = co_await runtime::blocking([&] { return prepare(*text, road, component.size); });
  if (!prepared) co_return prepared.error();
  const auto& p = *prepared;
  // Lives in this frame because the workers update it by reference; the last report below is made
  // from it too.
  ChunkProgress shown{.sender = &progress,
                      .role = component.role,
                      .archive_size = component.size,
                      .tree_size = p.tree_size,
                      .reused = p.reused};
  auto done = co_await fetch_and_rebuild(road, *client, p, shown);
  if (!done) {
    // Its room is the archive's now, which is unpacked in its place.
    road.space->release(road.booked_in, p.booked);
    co_return done.error();
  }
  ChunkOutcome outcome = *done;
  // Adds the index at its decoded size, even if it travelled compressed.
  outcome.fetched += text->size();
  log().info(
      "{} {} rebuilt from chunks: {} bytes fetched in {} ranges and the index, {} of its {} "
      "bytes reused",
      component.role, component.version, outcome.fetched, outcome.ranges, outcome.reused,
      p.tree_size);
  // Whole, whatever the shares rounded to on the way.
  auto whole = shown.now();
  // Each share is rounded down: with an archive of 10 and a tree of 3, 1 reused and 2 fetched show
  // as 3 + 6 = 9. A fetched chunk that several files use also counts once, though the tree's size
  // counts each use.
  whole.bytes = component.size;
  (void)co_await progress.send(std::move(whole));
  co_return outcome;
}

// Removes the staging tree and the store. It can be called however far the road came, since
// remove_all does not treat a missing path as an error. Other failures to remove the tree are only
// logged.
void clear_chunk_road(const ChunkRoad& road) {
  std::error_code ec;
  fs::remove_all(road.tree, ec);
  if (ec) log().warn("could not remove {:?}: {}", road.tree.string(), ec.message());
  (void)platform::remove_file(road.store);
}

}  // namespace orbinet::install
