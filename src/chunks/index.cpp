#include "chunks/index.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "index_reader.h"

namespace orbinet::chunks {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Error bad(std::string message) {
  return make_error(ErrorKind::kBadInput, std::move(message));
}

// JSON's lexer holds a whole string or number while it reads it: a path of the longest kind,
// each byte escaped, is 24 KiB of text.
constexpr std::size_t kMaxToken = std::size_t{32} << 10U;

bool ends_token(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// The closing quote of the string opened at `open` (one after an even run of backslashes), or
// `end`.
const char* string_end(const char* open, const char* end) {
  for (const char* p = open + 1; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (p == nullptr) return end;
    std::size_t slashes = 0;
    for (const char* b = p - 1; b > open && *b == '\\'; --b)
      ++slashes;
    if (slashes % 2 == 0) return p;
  }
  return end;
}

// No string or number of `text` is over kMaxToken, so the lexer's memory is bounded before it
// starts.
Result<void> check_token_lengths(std::string_view text) {
  const auto too_long = [] { return bad("an index with a string or number over 32 KiB"); };
  const char* const end = text.data() + text.size();
  std::size_t run = 0;  // of the token outside strings
  for (const char* p = text.data(); p < end; ++p) {
    if (*p == '"') {
      const char* close = string_end(p, end);
      if (static_cast<std::size_t>(close - p) > kMaxToken) return too_long();
      p = close;
      run = 0;
    } else if (ends_token(*p)) {
      run = 0;
    } else if (++run > kMaxToken) {
      return too_long();
    }
  }
  return {};
}

}  // namespace

Result<Index> read_index(std::string_view text, std::optional<std::uint64_t> pack_size) {
  if (text.size() > kMaxIndexText) return bad("an index over 64 MiB");
  if (auto ok = check_token_lengths(text); !ok) return ok.error();
  detail::IndexReader reader(pack_size);
  if (!json::sax_parse(text.begin(), text.end(), &reader)) {
    if (reader.fault()) return *reader.fault();
    return bad("an index that is not JSON");
  }
  return reader.finish();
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
  doc["dirs"] = index.dirs;
  doc["files"] = std::move(files);
  // Paths are checked UTF-8 when read; a replaced byte never throws here.
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace orbinet::chunks
