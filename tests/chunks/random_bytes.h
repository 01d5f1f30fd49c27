// Random-ish bytes that are the same on every run, for the chunk tests.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace orbinet::chunks::samples {

inline std::vector<std::byte> random_bytes(std::size_t size, unsigned seed = 1) {
  std::mt19937_64 gen(seed);
  std::vector<std::byte> out(size);
  for (auto& b : out)
    b = static_cast<std::byte>(gen() >> 56U);
  return out;
}

}  // namespace orbinet::chunks::samples
