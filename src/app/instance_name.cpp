#include "app/instance_name.h"

#include <system_error>

#include "app/product_config.h"
#include "core/build_settings.h"
#include "util/digest.h"
#include "util/dirs.h"

namespace orbinet::app {

std::string single_instance_id(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(data_dir, ec);
  if (ec) folder = std::filesystem::absolute(data_dir, ec).lexically_normal();
  // 128 bits of the digest tell folders apart; the name must stay short (an abstract socket's
  // is at most 107 bytes).
  constexpr std::size_t kDigestChars = 32;
  const std::string key = std::string(build::kBundleId) + '\n' + folder.string();
  return util::sha256_hex(key).substr(0, kDigestChars) + "." + std::string(build::kBundleId);
}

Result<std::string> single_instance_id() {
  const auto info = product_app_info(build::kProductConfig);
  if (!info) return info.error();
  const auto data_dir = util::get_appdata_dir(info->name);
  if (!data_dir) return data_dir.error();
  return single_instance_id(*data_dir);
}

}  // namespace orbinet::app
