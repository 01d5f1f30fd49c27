// read_index's handler of nlohmann's SAX events: it builds the index as the text goes by, in the
// compact records of index_checks.h, and stops at the first fault or limit. A fault inside an
// element of a list (a chunk, directory or file) is reported when the list ends, so that a list
// over its limit is named as such whatever its elements; after the fault nothing of the list is
// kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "index_checks.h"

namespace orbinet::chunks::detail {

class IndexReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit IndexReader(std::optional<std::uint64_t> pack_size) : pack_size_(pack_size) {}

  bool null() override { return scalar({}); }
  bool boolean(bool /*value*/) override { return scalar({}); }
  // Only a negative number is signed.
  bool number_integer(number_integer_t /*value*/) override { return scalar({}); }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar({Scalar::kUnsigned, value, nullptr});
  }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
    return scalar({});
  }
  bool string(string_t& value) override { return scalar({Scalar::kString, 0, &value}); }
  bool binary(binary_t& /*value*/) override { return scalar({}); }
  bool start_object(std::size_t /*elements*/) override { return open(true); }
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

  // The fault that stopped the parse, when the reader stopped it.
  [[nodiscard]] const std::optional<Error>& fault() const { return fault_; }
  // After a whole parse: the checks that need all of it, then the index.
  Result<Index> finish();

 private:
  struct Scalar {
    enum Kind { kOther, kUnsigned, kString } kind = kOther;
    std::uint64_t number = 0;
    const std::string* text = nullptr;
  };
  // The deepest the format nests: the index, its files, a file, the file's chunks.
  static constexpr std::size_t kMaxDepth = 4;
  enum class Frame : std::uint8_t {
    kRoot,
    kChunks,
    kChunk,
    kDirs,
    kFiles,
    kFile,
    kFileChunks,
    kSkipped
  };
  enum class Next : std::uint8_t { kStop, kSkip, kRead };

  bool scalar(const Scalar& value);
  bool open(bool object);
  bool close();
  bool push(Frame frame);
  [[nodiscard]] bool skipping() const { return element_fault_.has_value() && depth_ > 2; }
  bool refuse(Error error);
  bool defer(Error error);
  [[nodiscard]] Error malformed() const;
  Next start_element();

  bool root_value(const Scalar& value);
  bool open_member(bool object);
  bool open_element(bool object);
  bool end_root();
  bool end_list();
  bool end_chunks();
  bool chunk_value(const Scalar& value);
  bool end_chunk();
  bool add_dir(const std::string& dir);
  void start_file();
  bool file_value(const Scalar& value);
  bool file_chunk(const Scalar& value);
  bool end_file();

  std::optional<std::uint64_t> pack_size_;
  std::optional<Error> fault_;          // what stopped the parse
  std::optional<Error> element_fault_;  // the first in the current list, told at its end
  std::array<Frame, kMaxDepth> frames_{};
  std::size_t depth_ = 0;
  unsigned root_seen_ = 0;  // a bit for each member
  std::size_t root_member_ = 0;
  std::size_t count_ = 0;  // elements of the current list so far
  ChunkEntry chunk_;       // the chunk being read
  std::size_t chunk_field_ = 0;
  FileEntry file_;  // the file being read
  unsigned file_seen_ = 0;
  std::size_t file_member_ = 0;
  std::size_t references_ = 0;
  bool chunks_done_ = false;

  std::string pack_;
  ChunkRecords chunks_;
  std::vector<std::string> dirs_;
  FileRecords files_;
};

}  // namespace orbinet::chunks::detail
