#include "download/digest_follower.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "platform/file_io.h"

namespace orbinet::download {
namespace {

// One step hashes at most this much, so that a step ends soon (the pool has other work too, and
// `finish` waits for the running one) and a slow digest holds little memory.
constexpr std::uint64_t kStep = std::uint64_t{4} << 20U;
constexpr std::size_t kReadBlock = std::size_t{1} << 20U;
// Pieces waiting for the digest: past that, a part keeps its memory and the bytes are read back.
constexpr std::size_t kHeldPieces = 2;

}  // namespace

DigestFollower::DigestFollower(std::string name, util::DigestKind kind,
                               std::shared_ptr<const UniqueFd> file, std::vector<Range> ranges,
                               std::shared_ptr<PartsState> shared,
                               boost::asio::thread_pool::executor_type pool)
    : name_(std::move(name)),
      file_(std::move(file)),
      ranges_(std::move(ranges)),
      shared_(std::move(shared)),
      pool_(std::move(pool)),
      hasher_(kind) {}

std::string DigestFollower::offer(std::uint64_t offset, std::string piece, std::size_t size) {
  const std::lock_guard lock(mutex_);
  if (closed_ || offset != claimed_ || pieces_.size() >= kHeldPieces) {
    schedule();  // the bytes are on disk: the prefix may move on through them
    return piece;
  }
  pieces_.push_back({.offset = offset, .size = size, .memory = std::move(piece)});
  claimed_ += size;
  schedule();
  std::string spare;
  if (!spares_.empty()) {
    spare = std::move(spares_.back());
    spares_.pop_back();
  }
  return spare;
}

void DigestFollower::start() {
  const std::lock_guard lock(mutex_);
  schedule();
}

std::uint64_t DigestFollower::written_from(std::uint64_t offset, std::uint64_t end) const {
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const auto& range = ranges_[i];
    if (offset < range.first || offset > range.last) continue;
    // The part stores its next offset only after the bytes before it are written.
    const auto next = shared_->next[i].load(std::memory_order_acquire);
    return std::min(next, end);
  }
  return offset;
}

std::optional<DigestFollower::Unit> DigestFollower::next_unit(std::uint64_t end) {
  if (!pieces_.empty()) {
    auto unit = std::move(pieces_.front());
    pieces_.pop_front();
    return unit;
  }
  const auto written = written_from(claimed_, end);
  if (written <= claimed_) return std::nullopt;
  Unit unit{.offset = claimed_,
            .size = static_cast<std::size_t>(std::min(written - claimed_, kStep)),
            .memory = std::nullopt};
  claimed_ += unit.size;
  return unit;
}

Result<void> DigestFollower::hash(const Unit& unit) {
  if (unit.memory) {
    hasher_.update(std::string_view(*unit.memory).substr(0, unit.size));
    return {};
  }
  std::string block(std::min<std::size_t>(unit.size, kReadBlock), '\0');
  std::uint64_t offset = unit.offset;
  const std::uint64_t end = unit.offset + unit.size;
  while (offset < end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - offset));
    const auto n = platform::read_at(file_->get(), std::span(block.data(), want), offset);
    if (!n) return n.error();
    if (*n == 0) return make_error(ErrorKind::kDiskIo, "the file ended before its written bytes");
    hasher_.update(std::string_view(block).substr(0, *n));
    offset += *n;
  }
  return {};
}

// Under the lock: posts a step when there is something to hash and none is on its way.
void DigestFollower::schedule() {
  if (scheduled_ || closed_ || failed_) return;
  if (pieces_.empty() &&
      written_from(claimed_, std::numeric_limits<std::uint64_t>::max()) <= claimed_)
    return;
  scheduled_ = true;
  boost::asio::post(pool_, [self = shared_from_this()] { self->step(); });
}

void DigestFollower::step() {
  std::unique_lock lock(mutex_);
  // Still scheduled while it runs: no second step may start beside it.
  auto unit =
      closed_ || failed_ ? std::nullopt : next_unit(std::numeric_limits<std::uint64_t>::max());
  if (!unit) {
    scheduled_ = false;
    return;
  }
  running_ = true;
  lock.unlock();
  auto hashed = hash(*unit);
  lock.lock();
  running_ = false;
  if (hashed) {
    hashed_ += unit->size;
    if (unit->memory && spares_.size() < kHeldPieces) spares_.push_back(std::move(*unit->memory));
  } else {
    failed_ = hashed.error();
  }
  idle_.notify_all();
  // One step at a time, posted anew: other blocking work gets its turn in between.
  scheduled_ = false;
  schedule();
}

Result<std::string> DigestFollower::finish(std::uint64_t end) {
  std::unique_lock lock(mutex_);
  closed_ = true;  // a step still posted does nothing now
  idle_.wait(lock, [this] { return !running_; });
  if (failed_) return *failed_;
  logger(target::kDownload)
      .debug("digest of {}: {} of {} bytes left to hash after the last byte", name_,
             end - std::min(hashed_, end), end);
  while (auto unit = next_unit(end)) {
    if (auto hashed = hash(*unit); !hashed) return hashed.error();
    hashed_ += unit->size;
  }
  if (hashed_ != end) {
    return make_error(ErrorKind::kInternal,
                      fmt::format("the digest of {} took {} of {} bytes", name_, hashed_, end));
  }
  return hasher_.finish();
}

void DigestFollower::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
}

}  // namespace orbinet::download
