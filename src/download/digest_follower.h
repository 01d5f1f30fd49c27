// The file's digest taken while its parts arrive, so that little is left to hash after the last
// byte. Private to the download module.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/error.h"
#include "core/unique_fd.h"
#include "download/part.h"
#include "download/plan.h"
#include "util/digest.h"

namespace orbinet::download {

// Hashes the file's contiguous prefix in order, on the blocking pool, one short step at a time:
// pieces a part hands over straight from its memory, else the bytes already written, read back
// from the file (the page cache). It follows whichever part the prefix has reached.
class DigestFollower : public std::enable_shared_from_this<DigestFollower> {
 public:
  DigestFollower(std::string name, util::DigestKind kind, std::shared_ptr<const UniqueFd> file,
                 std::vector<Range> ranges, std::shared_ptr<PartsState> shared,
                 boost::asio::thread_pool::executor_type pool);

  // A part wrote the first `size` bytes of `piece` at `offset` and stored its next offset.
  // Returns the memory to read the next piece into: `piece` itself when the digest does not
  // keep it (it is not where the prefix is, or enough pieces wait already).
  std::string offer(std::uint64_t offset, std::string piece, std::size_t size);
  // Hashes what the file already holds (a continued download) without waiting for a piece.
  void start();
  // After every part has ended with the file whole up to `end`: hashes what is left and gives
  // the digest. Blocks: called through runtime::blocking.
  Result<std::string> finish(std::uint64_t end);
  // The download failed: nothing more is hashed.
  void close();

 private:
  struct Unit {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::optional<std::string> memory;  // else read from the file
  };

  std::optional<Unit> next_unit(std::uint64_t end);
  // The end of the written bytes that follow `offset` without a gap, as far as `end`.
  [[nodiscard]] std::uint64_t written_from(std::uint64_t offset, std::uint64_t end) const;
  Result<void> hash(const Unit& unit);
  void schedule();
  void step();

  const std::string name_;
  const std::shared_ptr<const UniqueFd> file_;
  const std::vector<Range> ranges_;
  const std::shared_ptr<PartsState> shared_;
  const boost::asio::thread_pool::executor_type pool_;

  std::mutex mutex_;
  std::condition_variable idle_;
  util::Hasher hasher_;        // used by one step at a time
  std::uint64_t hashed_ = 0;   // bytes hashed from the file's start
  std::uint64_t claimed_ = 0;  // bytes hashed or taken up to be: the pieces end there
  std::deque<Unit> pieces_;
  std::vector<std::string> spares_;  // hashed pieces' memory, for the parts to fill again
  std::optional<Error> failed_;
  bool scheduled_ = false;  // a step is posted or running
  bool running_ = false;    // a step is hashing now
  bool closed_ = false;
};

}  // namespace orbinet::download
