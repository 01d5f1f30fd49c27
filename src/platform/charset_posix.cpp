#include <cerrno>
#include <iconv.h>
#include <memory>

#include "platform/charset.h"

namespace orbinet::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct CloseConverter {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, CloseConverter>;

}  // namespace

std::optional<std::string> to_utf8(std::string_view bytes, const std::string& label) {
  // An empty name means the locale's own character set to iconv, and "//" suffixes change
  // how it converts: neither is a label a server may choose.
  if (label.empty() || label.find('/') != std::string::npos) return std::nullopt;
  const Converter cd(iconv_open("UTF-8", label.c_str()));
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own error value
  if (cd.get() == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string out;
  std::string buffer(std::max<std::size_t>(bytes.size() * 2, 64), '\0');
  // iconv takes a non-const input pointer but never writes through it.
  auto* in = const_cast<char*>(bytes.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    const std::size_t rc = iconv(cd.get(), &in, &in_left, &to, &to_left);
    out.append(buffer.data(), buffer.size() - to_left);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += kReplacement;
    if (errno == EINVAL) break;  // an incomplete sequence at the end
    ++in;                        // an unreadable byte
    --in_left;
  }
  // Converters with state (ISO-2022 and the like) may still hold output.
  char* to = buffer.data();
  std::size_t to_left = buffer.size();
  iconv(cd.get(), nullptr, nullptr, &to, &to_left);
  out.append(buffer.data(), buffer.size() - to_left);
  return out;
}

}  // namespace orbinet::platform
