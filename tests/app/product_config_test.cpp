#include "app/product_config.h"

#include <gtest/gtest.h>

namespace orbinet {
namespace {

TEST(ProductConfig, TopLevelValuesWinUnlessUnsetThenTheMacObject) {
  const auto info = product_app_info(R"({
    "name": "Top", "appId": "", "app": 0, "brand": false, "business": null,
    "mac": {"feedURL": "https://f.test/", "appId": "com.mac", "app": "p", "brand": "b",
            "business": "biz", "name": "Mac"}})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Top");
  EXPECT_EQ(info->app_id, "com.mac");
  EXPECT_EQ(info->product, "p");
  EXPECT_EQ(info->brand, "b");
  EXPECT_EQ(info->business, "biz");
  EXPECT_EQ(info->feed_url, "https://f.test/");

  EXPECT_EQ(product_app_info(R"({"name": "x"})").error().message,
            "the product configuration has no text \"appId\"");
  EXPECT_FALSE(product_app_info("[1,"));
}

TEST(ProductConfig, ExtraInfoOnlyFromTheTopLevelAndInItsOwnOrder) {
  EXPECT_EQ(product_extra_info(R"({"extraInfo": {"z": 1, "a": "é/"}})"), R"({"z":1,"a":"é/"})");
  EXPECT_EQ(product_extra_info(R"({"mac": {"extraInfo": {"a": 1}}})"), std::nullopt);
  EXPECT_EQ(product_extra_info(R"({"extraInfo": ""})"), std::nullopt);
}

}  // namespace
}  // namespace orbinet
