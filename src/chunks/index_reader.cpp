/*
 * Builds a checked index from JSON parse events. A small stack of frames records which containers
 * are open, and the innermost one decides which handler gets a value, an opening or a closing. A
 * handler returns false to stop the parse, or stores a fault in element_fault_ and lets the rest
 * of the list go by unkept. Root members may come in any order, so files are matched to chunks by
 * whichever of the two lists ends last. finish is for a parse that ran to its end, and it empties
 * the reader.
 */
#include "index_reader.h"

#include <algorithm>

namespace orbinet::chunks::detail {
namespace {

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

constexpr std::array<std::string_view, 5> kRootMembers = {"format", "pack", "chunks", "dirs",
                                                          "files"};
// Positions in kRootMembers, as member_of returns them; the two must be kept in step.
constexpr std::size_t kFormat = 0;
constexpr std::size_t kPack = 1;
constexpr std::size_t kChunks = 2;
constexpr std::size_t kDirs = 3;
constexpr std::size_t kFiles = 4;

constexpr std::array<std::string_view, 5> kFileMembers = {"path", "mode", "size", "sha256",
                                                          "chunks"};
// Positions in kFileMembers, under the same rule.
constexpr std::size_t kPath = 0;
constexpr std::size_t kMode = 1;
constexpr std::size_t kSize = 2;
constexpr std::size_t kSha256 = 3;
constexpr std::size_t kFileChunks = 4;

// Bits 0 to 4, or 31. One mask serves both the root and a file because each has five members.
constexpr unsigned kAllMembers = (1U << 5U) - 1;
constexpr unsigned bit(std::size_t member) {
  return 1U << member;
}

template <std::size_t N>
std::optional<std::size_t> member_of(const std::array<std::string_view, N>& names,
                                     std::string_view name) {
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) return std::nullopt;
  return static_cast<std::size_t>(at - names.begin());
}

constexpr std::string_view kMembers =
    "an index without exactly the members format, pack, chunks, dirs and files";
constexpr std::string_view kMalformedParts = "an index whose pack, chunks or files are malformed";
constexpr std::string_view kMalformedDirs = "an index whose dirs are malformed";
constexpr std::string_view kOtherFormat = "an index of another format";

}  // namespace

// False makes nlohmann's parser stop, so the fault kept here is the one the caller finds in
// fault().
bool IndexReader::refuse(Error error) {
  fault_ = std::move(error);
  return false;
}

// True keeps the parse going. Only the first fault is stored, so later ones in the same list
// cannot replace it.
bool IndexReader::defer(Error error) {
  if (!element_fault_) element_fault_ = std::move(error);
  return true;
}

// frames_[1] is the list, since the root is at 0. start_element has already counted the current
// element, hence the minus one: a fault in the third chunk reads "chunk 2: malformed".
Error IndexReader::malformed() const {
  const auto* what = frames_[1] == Frame::kChunks ? "chunk "
                     : frames_[1] == Frame::kDirs ? "directory "
                                                  : "file ";
  return bad(what + std::to_string(count_ - 1) + ": malformed");
}

// A full stack ends the parse at once with the stored fault, without waiting for the list to end.
bool IndexReader::push(Frame frame) {
  // Only a faulty element nests deeper, and nothing of it is kept.
  if (depth_ == kMaxDepth) return refuse(element_fault_.value_or(bad(std::string(kMembers))));
  frames_.at(depth_++) = frame;
  return true;
}

// Counts elements even after a fault, so that the limit still applies to the whole list. An
// element that brings the count exactly to the limit is accepted; the next one stops the parse.
IndexReader::Next IndexReader::start_element() {
  ++count_;
  const auto list = frames_[1];
  const auto limit = list == Frame::kChunks ? kMaxIndexChunks
                     : list == Frame::kDirs ? kMaxIndexDirs
                                            : kMaxIndexFiles;
  if (count_ > limit) {
    refuse(bad(list == Frame::kChunks ? "an index of over 1,000,000 chunks"
               : list == Frame::kDirs ? "an index of over 200,000 directories"
                                      : "an index of over 200,000 files"));
    return Next::kStop;
  }
  return element_fault_ ? Next::kSkip : Next::kRead;
}

bool IndexReader::scalar(const Scalar& value) {
  if (skipping()) return true;
  if (depth_ == 0) return refuse(bad(std::string(kMembers)));
  switch (frames_.at(depth_ - 1)) {
    case Frame::kRoot:
      return root_value(value);
    case Frame::kChunks:
    case Frame::kDirs:
    case Frame::kFiles: {
      const auto next = start_element();
      // kSkip becomes true, to carry on; kStop becomes false, its fault already set by
      // start_element.
      if (next != Next::kRead) return next == Next::kSkip;
      if (frames_[1] == Frame::kDirs && value.kind == Scalar::kString) return add_dir(*value.text);
      return defer(malformed());
    }
    case Frame::kChunk:
      return chunk_value(value);
    case Frame::kFile:
      return file_value(value);
    case Frame::kFileChunks:
      return file_chunk(value);
    case Frame::kSkipped:
      break;
  }
  return true;
}

bool IndexReader::open(bool object) {
  // A skipped container still takes a frame, so that its closing event pops the right one.
  if (skipping()) return push(Frame::kSkipped);
  if (depth_ == 0) return object ? push(Frame::kRoot) : refuse(bad(std::string(kMembers)));
  switch (frames_.at(depth_ - 1)) {
    case Frame::kRoot:
      return open_member(object);
    case Frame::kChunks:
    case Frame::kDirs:
    case Frame::kFiles:
      return open_element(object);
    case Frame::kFile:
      // The one container a file may hold is the array under its "chunks" member; any other is a
      // fault of the file.
      if (!object && file_member_ == kFileChunks) return push(Frame::kFileChunks);
      break;
    default:  // a chunk's fields and a file's chunks are numbers and strings
      break;
  }
  defer(malformed());
  return push(Frame::kSkipped);
}

bool IndexReader::close() {
  // Once an element is faulty, closing it or anything inside it only pops. Its end_chunk or
  // end_file does not run, so nothing half-read is stored.
  if (skipping()) {
    --depth_;
    return true;
  }
  // The frame is popped before its handler runs. For a chunk or file, frames_[1] still names the
  // list, which malformed() needs.
  switch (frames_.at(--depth_)) {
    case Frame::kRoot:
      return end_root();
    case Frame::kChunks:
      return end_chunks();
    case Frame::kChunk:
      return end_chunk();
    case Frame::kDirs:
    case Frame::kFiles:
      return end_list();
    case Frame::kFile:
      return end_file();
    case Frame::kFileChunks:
    case Frame::kSkipped:
      break;
  }
  return true;
}

bool IndexReader::key(string_t& name) {
  if (skipping()) return true;
  if (frames_.at(depth_ - 1) == Frame::kRoot) {
    const auto member = member_of(kRootMembers, name);
    // The bit already being set means a repeated member, which is refused like an unknown one.
    if (!member || (root_seen_ & bit(*member)) != 0) return refuse(bad(std::string(kMembers)));
    root_seen_ |= bit(*member);
    root_member_ = *member;
    return true;
  }
  // Objects are the index and its files alone.
  const auto member = member_of(kFileMembers, name);
  // In a file the fault is deferred instead. The depth is 3 here, so skipping() now holds and the
  // rest of the file is passed over.
  if (!member || (file_seen_ & bit(*member)) != 0) return defer(malformed());
  file_seen_ |= bit(*member);
  file_member_ = *member;
  return true;
}

bool IndexReader::root_value(const Scalar& value) {
  switch (root_member_) {
    case kFormat:
      if (value.kind == Scalar::kString && *value.text == kIndexFormat) return true;
      return refuse(bad(std::string(kOtherFormat)));
    case kPack:
      if (value.kind != Scalar::kString) break;
      pack_ = *value.text;
      if (auto ok = check_pack_name(pack_); !ok) return refuse(ok.error());
      return true;
    case kDirs:
      return refuse(bad(std::string(kMalformedDirs)));
    default:
      break;
  }
  return refuse(bad(std::string(kMalformedParts)));
}

bool IndexReader::open_member(bool object) {
  // Count and fault belong to one list, so both start afresh with each.
  const auto list = [&](Frame frame) {
    count_ = 0;
    element_fault_.reset();
    return push(frame);
  };
  switch (root_member_) {
    case kFormat:
      return refuse(bad(std::string(kOtherFormat)));
    case kChunks:
      if (!object) return list(Frame::kChunks);
      break;
    case kDirs:
      if (!object) return list(Frame::kDirs);
      return refuse(bad(std::string(kMalformedDirs)));
    case kFiles:
      if (!object) return list(Frame::kFiles);
      break;
    default:
      break;
  }
  return refuse(bad(std::string(kMalformedParts)));
}

bool IndexReader::open_element(bool object) {
  const auto next = start_element();
  if (next == Next::kStop) return false;
  // A chunk must be an array and a file an object. Other shapes, and a container among the dirs,
  // are deferred as malformed and skipped.
  if (next == Next::kRead) {
    if (frames_[1] == Frame::kChunks && !object) {
      chunk_field_ = 0;
      return push(Frame::kChunk);
    }
    if (frames_[1] == Frame::kFiles && object) {
      start_file();
      return push(Frame::kFile);
    }
    defer(malformed());
  }
  return push(Frame::kSkipped);
}

bool IndexReader::end_root() {
  // key() refuses repeats, so a full mask means each member came exactly once.
  if (root_seen_ != kAllMembers) return refuse(bad(std::string(kMembers)));
  return true;
}

bool IndexReader::end_list() {
  if (element_fault_) return refuse(*element_fault_);
  return true;
}

bool IndexReader::end_chunks() {
  if (!end_list()) return false;
  // Needs the whole list, because chunks may be listed in any order of offset.
  if (auto ok = check_pack_ranges(chunks_, pack_size_); !ok) return refuse(ok.error());
  // From here on end_file checks each file's chunks itself; the loop below catches up on those
  // already stored.
  chunks_done_ = true;
  // Files listed before the chunks.
  for (const auto& f : files_) {
    if (auto ok = check_file_chunks(f.path, f.size, f.chunks, chunks_); !ok) {
      return refuse(ok.error());
    }
  }
  return true;
}

// Fields come by position: digest, offset, length, size. chunk_ is not cleared between chunks,
// which works because end_chunk demands a count of exactly 4, by which time all four have been
// overwritten.
bool IndexReader::chunk_value(const Scalar& value) {
  const auto field = chunk_field_++;
  if (field == 0 && value.kind == Scalar::kString) {
    chunk_.sha256 = *value.text;
    return true;
  }
  if (field == 0 || field > 3 || value.kind != Scalar::kUnsigned) return defer(malformed());
  (field == 1 ? chunk_.offset : field == 2 ? chunk_.length : chunk_.size) = value.number;
  return true;
}

bool IndexReader::end_chunk() {
  if (chunk_field_ != 4) return defer(malformed());
  // Must come before the conversion below, since sha256_bytes relies on a checked digest and the
  // casts on bounded values.
  if (auto ok = check_chunk(chunk_, count_ - 1); !ok) return defer(ok.error());
  // check_chunk bounds both to some 1 MiB.
  chunks_.push_back({sha256_bytes(chunk_.sha256), chunk_.offset,
                     static_cast<std::uint32_t>(chunk_.length),
                     static_cast<std::uint32_t>(chunk_.size)});
  return true;
}

bool IndexReader::add_dir(const std::string& dir) {
  if (auto ok = check_dir(dir, dirs_); !ok) return defer(ok.error());
  // Added only after its check, so dirs_ stays sorted for the next directory's search.
  dirs_.push_back(dir);
  return true;
}

// end_file moves the path and chunk list out of file_, so they are reset here. file_seen_ must
// return to 0, or the next file's members would look like repeats.
void IndexReader::start_file() {
  file_.path.clear();
  file_.sha256.clear();
  file_.mode = 0;
  file_.size = 0;
  file_.chunks = {};
  file_seen_ = 0;
}

// A value of the wrong kind for its member, or a scalar under "chunks", falls through to the
// malformed case. A mode of 4294967296 would become 0 in 32 bits and pass; held at 07777, it is
// still refused.
bool IndexReader::file_value(const Scalar& value) {
  const bool text = value.kind == Scalar::kString;
  const bool number = value.kind == Scalar::kUnsigned;
  if (file_member_ == kPath && text) {
    file_.path = *value.text;
  } else if (file_member_ == kMode && number) {
    // Anything over 0777 is refused by check_file; this keeps the value from being cut first.
    file_.mode = static_cast<unsigned>(std::min<std::uint64_t>(value.number, 07777));
  } else if (file_member_ == kSize && number) {
    file_.size = value.number;
  } else if (file_member_ == kSha256 && text) {
    file_.sha256 = *value.text;
  } else {
    return defer(malformed());
  }
  return true;
}

bool IndexReader::file_chunk(const Scalar& value) {
  // The upper limit makes the cast to 32 bits below lossless.
  if (value.kind != Scalar::kUnsigned || value.number > UINT32_MAX) return defer(malformed());
  // Counted over all files and not reset between them, so this bounds the index as a whole and
  // stops the parse at once.
  if (++references_ > kMaxIndexReferences) {
    return refuse(bad("an index of over 4,000,000 chunk references"));
  }
  // With the size already known, a list that is too long is caught before it grows. For a size of
  // 0 the first reference is already too many.
  if ((file_seen_ & bit(kSize)) != 0 && file_.chunks.size() >= most_chunks(file_.size)) {
    return defer(bad("file " + std::to_string(count_ - 1) + ": more chunks than its size allows"));
  }
  file_.chunks.push_back(static_cast<std::uint32_t>(value.number));
  return true;
}

bool IndexReader::end_file() {
  if (file_seen_ != kAllMembers) return defer(malformed());
  if (auto ok = check_file(file_); !ok) return defer(ok.error());
  // When the size came after the chunks.
  if (file_.chunks.size() > most_chunks(file_.size)) {
    return defer(bad("file " + std::to_string(count_ - 1) + ": more chunks than its size allows"));
  }
  // If the chunks have not been read yet, end_chunks makes this check later.
  if (chunks_done_) {
    if (auto ok = check_file_chunks(file_.path, file_.size, file_.chunks, chunks_); !ok) {
      return defer(ok.error());
    }
  }
  // The moves come last because the checks above still use the path and chunk list, also in their
  // messages.
  files_.push_back({std::move(file_.path), std::move(file_.chunks), file_.size,
                    sha256_bytes(file_.sha256), file_.mode});
  return true;
}

Result<Index> IndexReader::finish() {
  // Waits until now because it compares two lists that may arrive in either order.
  if (auto ok = check_tree(dirs_, files_); !ok) return ok.error();
  Index index;
  index.pack = std::move(pack_);
  index.dirs = std::move(dirs_);
  // Each record is let go as its entry is made, so the two forms are never both whole.
  index.chunks.reserve(chunks_.size());
  for (; !chunks_.empty(); chunks_.pop_front()) {
    const auto& c = chunks_.front();
    index.chunks.push_back({sha256_text(c.sha256), c.offset, c.length, c.size});
  }
  index.files.reserve(files_.size());
  for (; !files_.empty(); files_.pop_front()) {
    auto& f = files_.front();
    index.files.push_back(
        {std::move(f.path), f.mode, f.size, sha256_text(f.sha256), std::move(f.chunks)});
  }
  return index;
}

}  // namespace orbinet::chunks::detail
