// orbinet-feed: the publisher's tool for release feeds.
//   orbinet-feed make --version V --installer APP.7z [--component ROLE=FILE[@VERSION]]...
//                     [--base-url URL] [--md5] -o latest-mac.yml
// Exit status: 0 written, 1 the feed could not be written, 2 a bad request (nothing written).
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "core/text.h"
#include "make_feed.h"
#include "util/atomic_file.h"

namespace {

int refuse(const std::string& why) {
  std::cerr << "orbinet-feed: " << orbinet::printable(why) << '\n';
  return 2;
}

int make(const orbinet::feed::MakeRequest& request, const std::vector<std::string>& components,
         const std::string& output) {
  auto full = request;
  for (const auto& text : components) {
    auto c = orbinet::feed::parse_component(text);
    if (!c) return refuse(c.error().message);
    full.components.push_back(std::move(*c));
  }
  const auto text = orbinet::feed::make_feed(full);
  if (!text) return refuse(text.error().message);
  // Written beside and renamed: a reader never sees half a feed.
  if (auto written = orbinet::util::write_file_atomically(output, *text); !written) {
    std::cerr << "orbinet-feed: cannot write " << orbinet::printable(output) << ": "
              << orbinet::printable(written.error().message) << '\n';
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  CLI::App cli{"The publisher's tool for release feeds."};
  cli.require_subcommand(1);

  orbinet::feed::MakeRequest request;
  std::vector<std::string> components;
  std::string output;
  auto* make_cmd = cli.add_subcommand("make", "write a feed with sizes and digests");
  make_cmd->add_option("--version", request.version, "the release's version")->required();
  make_cmd->add_option("--installer", request.installer, "the application archive")->required();
  make_cmd->add_option("--component", components, "ROLE=FILE[@VERSION], repeatable");
  make_cmd->add_option("--base-url", request.base_url, "addresses' prefix (default: relative)");
  make_cmd->add_flag("--md5", request.md5, "hexadecimal MD5 for components, for older installers");
  make_cmd->add_option("-o,--output", output, "the feed file to write")->required();

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : 2;
  }
  if (make_cmd->parsed()) return make(request, components, output);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "orbinet-feed: " << orbinet::printable(e.what()) << '\n';
    return 1;
  }
}
