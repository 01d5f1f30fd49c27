#pragma once

#include <string>

namespace orbinet::install {

// The six values of one install request, as the page sends them.
struct AppInfo {
  std::string business;
  std::string product;
  std::string name;
  std::string app_id;
  std::string brand;
  std::string feed_url;
};

}  // namespace orbinet::install
