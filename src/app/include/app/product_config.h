// The product configuration the page carries, read the way the page reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "install/app_info.h"

namespace orbinet::app {

// A value of the product configuration: the top-level one when it is set (not null, false, 0
// or ""), else the one in the "mac" object; nullptr when neither exists.
const nlohmann::json* product_value(const nlohmann::json& config, std::string_view key);

// The six install values: a top-level value when it is set (not null, false, 0 or ""), else
// the one in the "mac" object. "app" is the product key.
Result<install::AppInfo> product_app_info(std::string_view config_json);

// The JSON text of the top-level "extraInfo" when it is set, as the page would write it.
std::optional<std::string> product_extra_info(std::string_view config_json);

}  // namespace orbinet::app
