// SHA-256 in lower-case hexadecimal, the form the chunk index names chunks and files by.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace orbinet::chunks {

std::string sha256_hex(std::span<const std::byte> bytes);

// The digest of bytes given piece by piece (a file read in pieces).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::byte> bytes);
  // The digest of everything given; the object starts anew after it.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbinet::chunks
