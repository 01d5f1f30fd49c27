#include "app/product_config.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orbinet::app {
namespace {

// The same table the page's lookup and the build's are tested with.
TEST(ProductConfig, LookupAgreesWithTheSharedTable) {
  std::ifstream file(ORBINET_TEST_DATA_DIR "/product-lookup-cases.json");
  const auto cases = nlohmann::json::parse(file);
  // Keeps a table that has lost its rows from passing without testing anything.
  ASSERT_GT(cases.size(), 10U);
  for (const auto& c : cases) {
    const auto* value = product_value(c.at("config"), c.at("key").get<std::string>());
    // A row without an expected value means that the lookup must find nothing and return a null
    // pointer.
    if (c.contains("expected")) {
      ASSERT_NE(value, nullptr) << c.at("what");
      EXPECT_EQ(*value, c.at("expected")) << c.at("what");
    } else {
      EXPECT_EQ(value, nullptr) << c.at("what");
    }
  }
}

TEST(ProductConfig, TopLevelValuesWinUnlessUnsetThenTheMacObject) {
  // Only name has a usable value at the top. appId, app, brand and business are present but count
  // as unset, and feedURL is absent, so all five come from the mac object.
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
  // z stays before a, so the keys must not be sorted on the way, and é and the slash come out
  // unescaped.
  EXPECT_EQ(product_extra_info(R"({"extraInfo": {"z": 1, "a": "é/"}})"), R"({"z":1,"a":"é/"})");
  EXPECT_EQ(product_extra_info(R"({"mac": {"extraInfo": {"a": 1}}})"), std::nullopt);
  EXPECT_EQ(product_extra_info(R"({"extraInfo": ""})"), std::nullopt);
}

}  // namespace
}  // namespace orbinet::app
