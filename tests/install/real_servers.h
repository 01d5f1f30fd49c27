// The fixture of the installs from real servers (RealServers.*, in more than one file):
// a release written where a server serves it, and what the install left.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install/install_fixture.h"
#include "support/release.h"
#include "support/scoped.h"

namespace orbinet::install {

class RealServers : public testing::Install {
 protected:
  // The release's files and feed, written where `server` (with root() and url()) serves them;
  // the feed's address.
  template <class Server>
  std::string publish_to(const Server& server, const std::string& feed_name = "latest-mac.yml") {
    if (release_.files().empty()) standard_release();
    release_.publish();
    for (const auto& f : release_.files())
      testing::write_file(server.root() / f.file, f.content);
    if (!feed_name.empty()) testing::write_file(server.root() / feed_name, release_.feed());
    return server.url("/latest-mac.yml");
  }
  // The published feed with each file's address replaced by `address(file)`.
  std::string feed_with(const std::function<std::string(const testing::ReleaseFile&)>& address) {
    std::string feed = release_.feed();
    for (const auto& f : release_.files()) {
      const auto at = feed.find("url: " + f.file + "\n");
      if (at == std::string::npos) {
        ADD_FAILURE() << f.file << " is not in " << feed;
        continue;
      }
      feed.replace(at, 5 + f.file.size(), "url: '" + address(f) + "'");
    }
    return feed;
  }
  // Nothing of an earlier install is left, as on another machine of the same network.
  void another_machine() {
    std::filesystem::remove_all(home_ / ".local");
    std::filesystem::remove_all(home_ / "Applications");
    shell_ = std::make_shared<testing::HeadlessShell>();
    context_.app = shell_;
  }
  [[nodiscard]] nlohmann::json finished() const {
    return nlohmann::json::parse(events("install_finished").at(0));
  }
  // Whether the install ended well: the message otherwise, to show what the server did.
  void expect_installed() {
    EXPECT_EQ(finished(), nlohmann::json::parse(R"({"error":false,"message":null})"));
    EXPECT_EQ(testing::read_file(components_ / "engine/run.txt"), "engine");
    EXPECT_TRUE(std::filesystem::exists(bundle_ / "AppRun"));
  }
  static std::size_t count(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : lines)
      n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // A file's name as its address in the feed escapes it.
  static std::string escaped(const std::string& file) {
    std::string out;
    for (const char c : file)
      out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }
};

}  // namespace orbinet::install
