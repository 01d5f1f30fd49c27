/*
 * Reads a release feed from YAML into a Config and writes a Config back as YAML. Decoding goes
 * over the text twice: the first pass only adds up how large the document is with its aliases
 * expanded and stops at the limits, the second builds the node tree and copies it record by record
 * into the result. A failure at any depth is thrown and becomes one bad-input error at the entry
 * point, so no half-filled Config is returned. The writer uses the same keys and quoting rules
 * that the reader checks, and leaves out optional fields that are not set.
 */
#include "parser/feed_yaml.h"

#include <array>
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "core/text.h"

namespace orbinet::parser {
namespace {

// Errors travel as this exception inside the decoder only; decode_config turns it into a value.
struct DecodeError {
  std::string message;
};

std::string where(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

[[noreturn]] void fail(const std::string& what, const YAML::Node& at) {
  throw DecodeError{what + where(at.Mark())};
}

// yaml-cpp tags a quoted scalar "!", which is how a message tells the string "12" from the plain
// `12`.
std::string kind(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Null:
      return "null";
    case YAML::NodeType::Scalar:
      // A feed's scalar can be megabytes long: the message quotes its start.
      return node.Tag() == "!" ? "string \"" + clipped(node.Scalar()) + "\""
                               : "`" + clipped(node.Scalar()) + "`";
    default:
      return "undefined";
  }
}

std::string field_ref(std::string_view field, std::string_view record) {
  return " for field `" + std::string(field) + "` in " + std::string(record);
}

// A null node passes too, so a key with nothing after it counts as present; a sequence or a map is
// refused.
std::string text(const YAML::Node& node, std::string_view field, std::string_view record) {
  // A scalar is taken as written, whatever it looks like ("1.2", "null", "" all stay text).
  if (node.IsScalar() || node.IsNull()) return node.Scalar();
  fail("invalid type: " + kind(node) + ", expected a string" + field_ref(field, record), node);
}

// Takes an optional sign, then an optional base prefix, then digits to the very end. Both are
// stripped by hand because from_chars accepts neither a plus nor a prefix: "+10" gives 10 and
// "0x1F" gives 31.
std::uint64_t unsigned64(const YAML::Node& node, std::string_view field, std::string_view record) {
  const std::string ref = field_ref(field, record);
  // A quoted scalar is a string even when it looks like a number.
  if (!node.IsScalar() || node.Tag() == "!") {
    fail("invalid type: " + kind(node) + ", expected u64" + ref, node);
  }
  const std::string& raw = node.Scalar();
  std::string_view s = raw;
  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" stays in base 10, where parsing
  // stops at the "x" and the text is refused.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // Text that is not wholly a number is a type error: "12a" stops before the "a". A number that is
  // too large still has all its digits consumed, so it passes here and gets the more exact message
  // below.
  if (s.empty() || end != s.data() + s.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    fail("invalid type: " + kind(node) + ", expected u64" + ref, node);
  }
  // 18446744073709551616, one past the largest value, ends here, and so does "-5"; "-0" is
  // accepted as 0.
  if (ec == std::errc::result_out_of_range || (negative && value != 0)) {
    fail("invalid value: integer `" + clipped(raw) + "`, expected u64" + ref, node);
  }
  return value;
}

// Visits the known fields of a mapping in document order, refusing duplicates, and reports the
// first missing field in declaration order.
// Fields from `required` on may be left out.
template <std::size_t N, class OnField>
void decode_record(const YAML::Node& map, std::string_view record,
                   const std::array<std::string_view, N>& fields, OnField&& on_field,
                   std::size_t required = N) {
  if (!map.IsMap()) fail("invalid type: " + kind(map) + ", expected " + std::string(record), map);
  std::array<bool, N> seen{};
  for (const auto& entry : map) {
    if (!entry.first.IsScalar()) continue;  // only text keys can name a field
    const std::string& key = entry.first.Scalar();
    for (std::size_t i = 0; i < N; ++i) {
      if (key != fields[i]) continue;
      // Only known fields are checked for repeats. An unknown key matches no name and is skipped,
      // so a feed may carry keys this decoder does not know.
      if (seen[i]) fail("duplicate field `" + key + "` in " + std::string(record), entry.first);
      seen[i] = true;
      // The callback gets the position in `fields`, not the name: reordering a record's array
      // means renumbering the tests in its callback.
      on_field(i, entry.second);
    }
  }
  // Runs after all entries were decoded, so a bad value is reported before a missing field. Since
  // only the first `required` names are checked, optional ones must stand last in the array.
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) {
      fail("missing field `" + std::string(fields[i]) + "` in " + std::string(record), map);
    }
  }
}

template <class T, class DecodeOne>
std::vector<T> sequence(const YAML::Node& node, std::string_view field, std::string_view record,
                        DecodeOne&& one) {
  // A null is refused here, unlike in text(): `files:` with nothing after it is an error, while
  // `files: []` gives an empty vector. One bad item fails the whole sequence.
  if (!node.IsSequence()) {
    fail("invalid type: " + kind(node) + ", expected a sequence" + field_ref(field, record), node);
  }
  std::vector<T> out;
  out.reserve(node.size());
  for (const auto& item : node)
    out.push_back(one(item));
  return out;
}

// Runs only when the key is present, and then needs all three fields. A `chunks` key with a null
// value is therefore an error, not the same as leaving it out.
ChunkIndexRef decode_chunks(const YAML::Node& node) {
  static constexpr std::string_view kRecord = "struct ChunkIndexRef";
  static constexpr std::array<std::string_view, 3> kFields = {"url", "sha512", "size"};
  ChunkIndexRef r;
  decode_record(node, kRecord, kFields, [&](std::size_t i, const YAML::Node& v) {
    if (i == 0) r.url = text(v, kFields[i], kRecord);
    if (i == 1) r.sha512 = text(v, kFields[i], kRecord);
    if (i == 2) r.size = unsigned64(v, kFields[i], kRecord);
  });
  return r;
}

FileEntry decode_file(const YAML::Node& node) {
  static constexpr std::string_view kRecord = "struct FileEntry";
  static constexpr std::array<std::string_view, 4> kFields = {"url", "sha512", "size", "chunks"};
  FileEntry f;
  decode_record(
      node, kRecord, kFields,
      [&](std::size_t i, const YAML::Node& v) {
        if (i == 0) f.url = text(v, kFields[i], kRecord);
        if (i == 1) f.sha512 = text(v, kFields[i], kRecord);
        if (i == 2) f.size = unsigned64(v, kFields[i], kRecord);
        if (i == 3) f.chunks = decode_chunks(v);
      },
      3);
  return f;
}

// Five of the six fields are required, md5 among them: a component without a checksum still needs
// the key, with an empty value.
Component decode_component(const YAML::Node& node) {
  static constexpr std::string_view kRecord = "struct Component";
  static constexpr std::array<std::string_view, 6> kFields = {"role", "version", "url",
                                                              "md5",  "size",    "chunks"};
  Component c;
  decode_record(
      node, kRecord, kFields,
      [&](std::size_t i, const YAML::Node& v) {
        if (i == 0) c.role = text(v, kFields[i], kRecord);
        if (i == 1) c.version = text(v, kFields[i], kRecord);
        if (i == 2) c.url = text(v, kFields[i], kRecord);
        if (i == 3) c.md5 = text(v, kFields[i], kRecord);
        if (i == 4) c.size = unsigned64(v, kFields[i], kRecord);
        if (i == 5) c.chunks = decode_chunks(v);
      },
      5);
  return c;
}

// What a document holds with every alias read out: its nodes and the bytes of its texts. An
// anchored node's size is known when it ends; an alias adds that size wherever it stands.
class ExpansionCounter final : public YAML::EventHandler {
 public:
  explicit ExpansionCounter(DecodeLimits limits) : limits_(limits) {}

  void OnDocumentStart(const YAML::Mark& /*mark*/) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor, 0); }
  // An alias costs as much as the node it names, with aliases inside that one already expanded. If
  // `a` is a list of ten scalars it counts 11 nodes, and a list `b` of ten `*a` counts 1 + 10 * 11
  // = 111, so nesting multiplies without being built.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(mark, sizes_[anchor]);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                const std::string& value) override {
    leaf(mark, anchor, value.size());
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value /*style*/) override {
    open(mark, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& /*tag*/, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value /*style*/) override {
    open(mark, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Size {
    std::uint64_t nodes = 0;
    std::uint64_t text = 0;
  };
  // A sequence or map that has started but not ended, with the totals from before it was counted.
  struct Open {
    YAML::anchor_t anchor;
    Size before;
  };

  // A total equal to its limit still passes. Recorded sizes were themselves part of a total within
  // the limits, so one alias can at most double a total before the check stops it.
  void add(const YAML::Mark& mark, Size size) {
    total_.nodes += size.nodes;
    total_.text += size.text;
    if (total_.nodes > limits_.nodes) {
      throw DecodeError{"the document expands to more than " + std::to_string(limits_.nodes) +
                        " nodes (aliases repeating what they name?)" + where(mark)};
    }
    if (total_.text > limits_.text) {
      throw DecodeError{"the document expands to more than " + std::to_string(limits_.text) +
                        " bytes (aliases repeating what they name?)" + where(mark)};
    }
  }
  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
    const Size size{1, bytes};
    add(mark, size);
    if (anchor != YAML::NullAnchor) sizes_[anchor] = size;
  }
  // The totals are taken before the node itself is added, so that the difference at its end
  // includes it. With 5 nodes before a map of one key and one value, the total ends at 8 and the
  // map's size is 3.
  void open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    const Size before = total_;
    add(mark, {1, 0});
    open_.push_back({anchor, before});
  }
  void close() {
    if (open_.empty()) return;
    // Starts and ends nest, so the last open entry is the one that ends now. Nodes without an
    // anchor are dropped, as no alias can name them.
    const auto [anchor, before] = open_.back();
    open_.pop_back();
    if (anchor != YAML::NullAnchor) {
      sizes_[anchor] = {total_.nodes - before.nodes, total_.text - before.text};
    }
  }

  DecodeLimits limits_;
  Size total_;
  std::vector<Open> open_;
  std::unordered_map<YAML::anchor_t, Size> sizes_;
};

// Counts the first document only, which is also the one YAML::Load builds. Going over a limit
// throws out of the parser, and so does a syntax error.
void count_expansion(std::string_view yaml_text, DecodeLimits limits) {
  std::istringstream in{std::string(yaml_text)};
  YAML::Parser parser(in);
  ExpansionCounter counter(limits);
  parser.HandleNextDocument(counter);
}

}  // namespace

Result<Config> decode_config(std::string_view yaml_text, DecodeLimits limits) {
  static constexpr std::string_view kRecord = "struct Config";
  // The key `componments` must be spelled the same here and in encode_config, or feeds written by
  // one would be refused by the other for a missing field. The last two names are optional and
  // stay empty strings when left out.
  static constexpr std::array<std::string_view, 5> kFields = {"version", "files", "componments",
                                                              "appId", "expires"};
  try {
    // Counted before it is built: yaml-cpp holds every node, and an alias is a node again each
    // time it is read.
    count_expansion(yaml_text, limits);
    YAML::Node root = YAML::Load(std::string(yaml_text));
    // An empty document is an empty mapping: its first missing field is reported.
    if (root.IsNull() && root.Scalar().empty()) root = YAML::Node(YAML::NodeType::Map);
    Config config;
    decode_record(
        root, kRecord, kFields,
        [&](std::size_t i, const YAML::Node& v) {
          if (i == 0) config.version = text(v, kFields[i], kRecord);
          if (i == 1) config.files = sequence<FileEntry>(v, kFields[i], kRecord, decode_file);
          if (i == 2) {
            config.componments = sequence<Component>(v, kFields[i], kRecord, decode_component);
          }
          if (i == 3) config.app_id = text(v, kFields[i], kRecord);
          if (i == 4) config.expires = text(v, kFields[i], kRecord);
        },
        3);
    return config;
  } catch (const DecodeError& e) {
    // DecodeError has no base class, so the handler for yaml-cpp's exceptions would not catch it.
    return make_error(ErrorKind::kBadInput, e.message);
  } catch (const YAML::Exception& e) {
    return make_error(ErrorKind::kBadInput, e.what());
  }
}

namespace {

// Must be called while the map of a file or component is open, since it adds a key to that map.
// With no index it writes nothing, because the decoder would refuse an empty value.
void encode_chunks(YAML::Emitter& out, const std::optional<ChunkIndexRef>& chunks) {
  if (!chunks) return;
  out << YAML::Key << "chunks" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "url" << YAML::Value << YAML::DoubleQuoted << chunks->url;
  out << YAML::Key << "sha512" << YAML::Value << YAML::DoubleQuoted << chunks->sha512;
  // Sizes are written plain and texts quoted: unsigned64 refuses a quoted number.
  out << YAML::Key << "size" << YAML::Value << chunks->size;
  out << YAML::EndMap;
}

}  // namespace

std::string encode_config(const Config& config) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "version" << YAML::Value << YAML::DoubleQuoted << config.version;
  // An empty value is left out and reads back as empty, so the Config compares equal after a round
  // trip.
  if (!config.app_id.empty()) {
    out << YAML::Key << "appId" << YAML::Value << YAML::DoubleQuoted << config.app_id;
  }
  if (!config.expires.empty()) {
    out << YAML::Key << "expires" << YAML::Value << YAML::DoubleQuoted << config.expires;
  }
  // Both lists are written even when empty, because decode_config requires their keys.
  out << YAML::Key << "files" << YAML::Value << YAML::BeginSeq;
  for (const auto& f : config.files) {
    out << YAML::BeginMap;
    out << YAML::Key << "url" << YAML::Value << YAML::DoubleQuoted << f.url;
    out << YAML::Key << "sha512" << YAML::Value << YAML::DoubleQuoted << f.sha512;
    out << YAML::Key << "size" << YAML::Value << f.size;
    encode_chunks(out, f.chunks);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "componments" << YAML::Value << YAML::BeginSeq;
  for (const auto& c : config.componments) {
    out << YAML::BeginMap;
    out << YAML::Key << "role" << YAML::Value << YAML::DoubleQuoted << c.role;
    out << YAML::Key << "version" << YAML::Value << YAML::DoubleQuoted << c.version;
    out << YAML::Key << "url" << YAML::Value << YAML::DoubleQuoted << c.url;
    out << YAML::Key << "md5" << YAML::Value << YAML::DoubleQuoted << c.md5;
    out << YAML::Key << "size" << YAML::Value << c.size;
    encode_chunks(out, c.chunks);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::EndMap;
  // The emitter owns the buffer, so the text is copied before it goes away; the newline ends the
  // last line.
  return std::string(out.c_str()) + "\n";
}

}  // namespace orbinet::parser
