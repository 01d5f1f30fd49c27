// libFuzzer harness: whatever the report configuration server answers must give an address or a
// clean error, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/bug_report_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)orbinet::report::decode_bug_report_config(body);
  return 0;
}
