/*
 * Looks up request paths in a small list of files held in memory and checks the answer's bytes and
 * type, or the text of its error. Both tests read the same constant list and change nothing.
 * Between them they fix how a path is decoded before it is compared with the names.
 */
#include "shell/page_scheme.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbinet::shell {
namespace {

const std::vector<PageFile> kPage = {
    {"index.html", "<!doctype html>"},
    {"assets/app.js", "run()"},
    {"fonts/Nunito Sans-Bold600.ttf", "font"},
    {"icons/icon-48.png", "png"},
    {"notes.bin", "bytes"},
};

TEST(PageScheme, EachFileAnswersWithItsType) {
  struct Case {
    std::string request;
    std::string data;
    std::string type;
  };
  // "%2D" and "%2epng" decode to "-" and ".png", so hex digits of either case count, and the type
  // is chosen from the decoded name. The last case has no leading slash and is still found.
  const std::vector<Case> cases = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/app.js", "run()", "text/javascript"},
      {"/fonts/Nunito%20Sans-Bold600.ttf", "font", "font/ttf"},
      {"/icons/icon%2D48%2epng", "png", "image/png"},
      {"/notes.bin", "bytes", "application/octet-stream"},
      {"index.html", "<!doctype html>", "text/html"},
  };
  for (const auto& c : cases) {
    const auto answer = answer_page_request(kPage, c.request);
    ASSERT_TRUE(answer) << c.request << ": " << answer.error().message;
    EXPECT_EQ(answer->data, c.data) << c.request;
    EXPECT_EQ(answer->mime_type, c.type) << c.request;
  }
}

TEST(PageScheme, AnythingElseIsNotFound) {
  // One leading slash is dropped and no more, so "//index.html" looks for "/index.html". Names are
  // compared exactly, with ".." left as it stands.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/missing.html", "not found: missing.html"},
      {"/Index.html", "not found: Index.html"},
      {"/../index.html", "not found: ../index.html"},
      {"//index.html", "not found: /index.html"},
      {"/assets/", "not found: assets/"},
      {"/", "not found: "},
      {"", "not found: "},
      // A broken escape or an encoded NUL names nothing at all.
      {"/index.html%", "not found: "},
      {"/index.html%4", "not found: "},
      {"/%zzindex.html", "not found: "},
      {"/index.html%00", "not found: "},
  };
  for (const auto& [request, message] : cases) {
    const auto answer = answer_page_request(kPage, request);
    ASSERT_FALSE(answer) << request;
    EXPECT_EQ(answer.error().message, message) << request;
  }
}

}  // namespace
}  // namespace orbinet::shell
