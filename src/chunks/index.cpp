#include "chunks/index.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "index_checks.h"

namespace orbinet::chunks {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

// `object` has exactly the members `names`, so a misspelt or unknown one is not passed over.
bool has_exactly(const json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (const auto name : names) {
    if (!object.contains(name)) return false;
  }
  return true;
}

std::optional<std::uint64_t> unsigned_of(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

Result<ChunkEntry> read_chunk(const json& value, std::size_t at) {
  const auto malformed = [&] { return bad("chunk " + std::to_string(at) + ": malformed"); };
  if (!value.is_array() || value.size() != 4 || !value[0].is_string()) return malformed();
  const auto offset = unsigned_of(value[1]);
  const auto length = unsigned_of(value[2]);
  const auto size = unsigned_of(value[3]);
  if (!offset || !length || !size) return malformed();
  ChunkEntry chunk{value[0].get<std::string>(), *offset, *length, *size};
  if (auto ok = detail::check_chunk(chunk, at); !ok) return ok.error();
  return chunk;
}

Result<FileEntry> read_file(const json& value, std::size_t at) {
  const auto malformed = [&] { return bad("file " + std::to_string(at) + ": malformed"); };
  if (!has_exactly(value, {"path", "mode", "size", "sha256", "chunks"})) return malformed();
  const auto& path = value["path"];
  const auto mode = unsigned_of(value["mode"]);
  const auto size = unsigned_of(value["size"]);
  const auto& sha = value["sha256"];
  const auto& chunks = value["chunks"];
  if (!path.is_string() || !mode || !size || !sha.is_string() || !chunks.is_array()) {
    return malformed();
  }
  FileEntry file;
  file.path = path.get<std::string>();
  // Anything over 0777 is refused by check_file; this keeps the value from being cut first.
  file.mode = static_cast<unsigned>(std::min<std::uint64_t>(*mode, 07777));
  file.size = *size;
  file.sha256 = sha.get<std::string>();
  file.chunks.reserve(chunks.size());
  for (const auto& i : chunks) {
    const auto index = unsigned_of(i);
    if (!index || *index > UINT32_MAX) return malformed();
    file.chunks.push_back(static_cast<std::uint32_t>(*index));
  }
  return file;
}

Result<void> read_files(const json& files, Index& index) {
  std::unordered_set<std::string_view> paths;
  index.files.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto file = read_file(files[i], i);
    if (!file) return file.error();
    if (auto ok = detail::check_file(*file, index.chunks); !ok) return ok;
    index.files.push_back(std::move(*file));
  }
  // After the vector is whole, so the views stay valid.
  for (const auto& f : index.files) {
    if (!paths.insert(f.path).second) return bad(f.path + ": listed twice");
  }
  return {};
}

}  // namespace

Result<Index> read_index(std::string_view text, std::optional<std::uint64_t> pack_size) {
  if (text.size() > kMaxIndexText) return bad("an index over 64 MiB");
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return bad("an index that is not JSON");
  if (!has_exactly(doc, {"format", "pack", "chunks", "files"})) {
    return bad("an index without exactly the members format, pack, chunks and files");
  }
  if (!doc["format"].is_string() || doc["format"].get<std::string>() != kIndexFormat)
    return bad("an index of another format");
  const auto& pack = doc["pack"];
  const auto& chunks = doc["chunks"];
  const auto& files = doc["files"];
  if (!pack.is_string() || !chunks.is_array() || !files.is_array()) {
    return bad("an index whose pack, chunks or files are malformed");
  }
  if (chunks.size() > kMaxIndexChunks) return bad("an index of over 1,000,000 chunks");
  if (files.size() > kMaxIndexFiles) return bad("an index of over 200,000 files");

  Index index;
  index.pack = pack.get<std::string>();
  if (auto ok = detail::check_pack_name(index.pack); !ok) return ok.error();
  index.chunks.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto chunk = read_chunk(chunks[i], i);
    if (!chunk) return chunk.error();
    index.chunks.push_back(std::move(*chunk));
  }
  if (auto ok = detail::check_pack_ranges(index.chunks, pack_size); !ok) return ok.error();
  if (auto ok = read_files(files, index); !ok) return ok.error();
  return index;
}

std::string write_index(const Index& index) {
  ordered_json chunks = ordered_json::array();
  for (const auto& c : index.chunks)
    chunks.push_back({c.sha256, c.offset, c.length, c.size});
  ordered_json files = ordered_json::array();
  for (const auto& f : index.files) {
    files.push_back({{"path", f.path},
                     {"mode", f.mode},
                     {"size", f.size},
                     {"sha256", f.sha256},
                     {"chunks", f.chunks}});
  }
  ordered_json doc;
  doc["format"] = kIndexFormat;
  doc["pack"] = index.pack;
  doc["chunks"] = std::move(chunks);
  doc["files"] = std::move(files);
  // Paths are checked UTF-8 when read; a replaced byte never throws here.
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace orbinet::chunks
