// libFuzzer harness: whatever a chunk index says must be read or refused cleanly, never a crash, a
// hang or a leak, and what is read must be written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chunks/index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto index = orbinet::chunks::read_index(text);
  if (!index) return 0;
  const auto again = orbinet::chunks::read_index(orbinet::chunks::write_index(*index));
  if (!again || !(*again == *index)) std::abort();
  return 0;
}
