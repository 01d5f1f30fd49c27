#include "tools/feed_tool.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "parser/feed_yaml.h"
#include "parser/signature.h"
#include "parser/trust.h"
#include "support/command.h"
#include "support/http_server.h"
#include "support/release.h"
#include "support/scoped.h"
#include "util/digest.h"

namespace orbinet {
namespace {

testing::CommandResult run_tool(const std::string& args, const std::string& env = "") {
  return testing::run_feed_tool(args, env);
}

// What the tool writes is what the installer's own parser reads: sizes, digests in both forms,
// escaped addresses, a component's own version.
TEST(FeedTool, MakeWritesAFeedTheParserReadsBack) {
  const testing::TempDir dir;
  testing::write_file(dir / "My App-1.0.7z", "application");
  testing::make_archive(dir / "engine.7z", {{"engine/run", "engine bytes"}});
  const auto engine_size = std::filesystem::file_size(dir / "engine.7z");
  const auto feed = dir / "latest-mac.yml";
  const std::string files = "--installer '" + (dir / "My App-1.0.7z").string() +
                            "' --component 'engine=" + (dir / "engine.7z").string() + "@2.0'";

  for (const bool md5 : {false, true}) {
    const auto r = run_tool("make --version 1.10 " + files + " --base-url https://cdn.example/r" +
                            (md5 ? " --md5" : "") + " -o '" + feed.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto config = parser::decode_config(testing::read_file(feed));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->version, "1.10");
    ASSERT_EQ(config->files.size(), 1U);
    EXPECT_EQ(config->files[0].url, "https://cdn.example/r/My%20App-1.0.7z");
    EXPECT_EQ(config->files[0].size, 11U);
    EXPECT_EQ(config->files[0].sha512, *util::calc_sha512((dir / "My App-1.0.7z").string(), true));
    ASSERT_EQ(config->componments.size(), 1U);
    const auto& c = config->componments[0];
    EXPECT_EQ(c.role, "engine");
    EXPECT_EQ(c.version, "2.0");
    EXPECT_EQ(c.url, "https://cdn.example/r/engine.7z");
    EXPECT_EQ(c.size, engine_size);
    EXPECT_EQ(c.md5, md5 ? *util::calc_md5((dir / "engine.7z").string(), false)
                         : *util::calc_sha512((dir / "engine.7z").string(), true));
  }
}

// A bad request says what is wrong, exits 2 and leaves an earlier feed as it was.
TEST(FeedTool, BadRequestsWriteNothing) {
  const testing::TempDir dir;
  testing::write_file(dir / "app.7z", "application");
  testing::write_file(dir / "c.7z", "component");
  testing::make_archive(dir / "loose.zip", {{"README.txt", "r"}, {"engine/run", "e"}});
  const auto feed = dir / "latest-mac.yml";
  testing::write_file(feed, "the earlier feed");
  const std::string app = "--installer '" + (dir / "app.7z").string() + "'";
  const std::string c = (dir / "c.7z").string();
  const std::string loose = (dir / "loose.zip").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--version 1.0 --installer '" + (dir / "missing.7z").string() + "'", "is not a file"},
      {"--version 1.0 " + app + " --component 'engine=" + (dir / "nope.7z").string() + "'",
       "is not a file"},
      {"--version '1 0' " + app, "contains a space"},
      {"--version 1.0 " + app + " --component 'a/b=" + c + "'", "a role must be a plain"},
      {"--version 1.0 " + app + " --component 'E=" + c + "' --component 'e=" + c + "'",
       "listed twice"},
      {"--version 1.0 " + app + " --component 'installer=" + c + "'", "installer"},
      {"--version 1.0 " + app + " --component 'Installer=" + c + "'", "listed twice"},
      {"--version 1.0 " + app + " --component 'engine'", "expected ROLE=FILE"},
      {"--version 1.0 " + app + " --component 'engine=" + c + "'", "7z cannot list it"},
      {"--version 1.0 " + app + " --base-url 127.0.0.1:8931/r", "not an absolute http://"},
      {"--version 1.0 " + app + " --component 'engine=" + loose + "'",
       "loose.zip\", the archive of the component \"engine\", holds \"README.txt\" at its top "
       "level; it must hold one folder named \"engine\" (its role) and nothing beside it"},
      {app, "--version"},
  };
  for (const auto& [args, text] : cases) {
    const auto r = run_tool("make " + args + " -o '" + feed.string() + "'");
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    EXPECT_NE(r.out.find(text), std::string::npos) << args << "\n" << r.out;
    EXPECT_EQ(testing::read_file(feed), "the earlier feed") << args;
  }
}

// keygen makes a key only its owner reads and prints the public key; make --sign signs the
// feed's exact bytes with it; a key file it cannot use writes nothing.
TEST(FeedTool, KeygenAndMakeSignAFeed) {
  const testing::TempDir dir;
  const auto key = dir / "feed.key";
  const auto made = run_tool("keygen '" + key.string() + "'");
  ASSERT_EQ(made.status, 0) << made.out;
  const auto public_text = made.out.substr(0, made.out.find('\n'));
  const auto public_key = parser::FeedKeys::parse(public_text);
  ASSERT_TRUE(public_key) << made.out;
  EXPECT_EQ(public_text.size(), 44U);
  // Standard output is no terminal here: nothing is "above".
  EXPECT_NE(made.out.find("the public key written to standard output goes in"), std::string::npos)
      << made.out;
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777U, 0600U);
  const auto private_pem = testing::read_file(key);
  EXPECT_TRUE(private_pem.starts_with("-----BEGIN PRIVATE KEY-----")) << private_pem;

  const auto again = run_tool("keygen '" + key.string() + "'");
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_NE(again.out.find("it exists"), std::string::npos) << again.out;
  EXPECT_EQ(testing::read_file(key), private_pem);

  testing::write_file(dir / "app.7z", "application");
  const auto feed = dir / "latest-mac.yml";
  const std::string make = "make --version 1.0 --installer '" + (dir / "app.7z").string() +
                           "' -o '" + feed.string() + "' --sign ";
  const auto r = run_tool(make + "'" + key.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto sig = testing::read_file(feed.string() + ".sig");
  EXPECT_TRUE(public_key->verify(testing::read_file(feed), sig)) << sig;

  const auto other = dir / "other";
  std::filesystem::create_directory(other);
  for (const auto& bad : {dir / "missing.key", dir / "app.7z", feed}) {
    const auto refused =
        run_tool("make --version 1.0 --installer '" + (dir / "app.7z").string() + "' -o '" +
                 (other / "latest-mac.yml").string() + "' --sign '" + bad.string() + "'");
    EXPECT_EQ(refused.status, 2) << bad << "\n" << refused.out;
    EXPECT_TRUE(std::filesystem::is_empty(other)) << bad;
  }
}

std::string sign_lines(const std::string& sig) {
  return std::to_string(std::count(sig.begin(), sig.end(), '\n')) + " lines";
}

// Several keys sign a feed while one replaces another; the transition .sig matches the previous
// feed and the new one, so that uploading it, then the feed, then the final .sig never leaves a
// reader with a feed and a signature that disagree. Expiry and product go into the signed bytes.
TEST(FeedTool, MakeSignsWithEveryKeyAndWritesTheTransition) {
  const testing::TempDir dir;
  const auto old_key = dir / "old.key";
  const auto new_key = dir / "new.key";
  const auto public_key = [](const std::filesystem::path& file) {
    const auto out = run_tool("keygen '" + file.string() + "'").out;
    return parser::FeedKeys::parse(out.substr(0, out.find('\n'))).value();
  };
  const auto only_old = public_key(old_key);
  const auto only_new = public_key(new_key);
  testing::write_file(dir / "app.7z", "application");
  const auto feed = dir / "latest-mac.yml";
  const std::string make = "make --installer '" + (dir / "app.7z").string() + "' -o '" +
                           feed.string() + "' --app-id com.acme.notes ";

  ASSERT_EQ(run_tool(make + "--version 1.0 --sign '" + old_key.string() + "'").status, 0);
  const auto feed_1 = testing::read_file(feed);
  const auto final_1 = testing::read_file(feed.string() + ".sig");

  const auto r = run_tool(make + "--version 1.1 --expires 30 --sign '" + old_key.string() +
                          "' --sign '" + new_key.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(
      r.out.find("publish in this order: " + feed.string() + ".transition.sig as " + feed.string() +
                 ".sig, then " + feed.string() + ", then " + feed.string() + ".sig"),
      std::string::npos)
      << r.out;
  const auto feed_2 = testing::read_file(feed);
  const auto final_2 = testing::read_file(feed.string() + ".sig");
  const auto transition = testing::read_file(feed.string() + ".transition.sig");
  const auto config = parser::decode_config(feed_2).value();
  EXPECT_EQ(config.app_id, "com.acme.notes");
  const auto expires = parser::parse_feed_time(config.expires);
  ASSERT_TRUE(expires) << config.expires;
  const auto days =
      std::chrono::duration<double>(*expires - std::chrono::system_clock::now()).count() / 86400.0;
  EXPECT_NEAR(days, 30, 0.01);

  EXPECT_EQ(sign_lines(final_2), "2 lines");
  EXPECT_TRUE(only_old.verify(feed_2, final_2)) << final_2;
  EXPECT_TRUE(only_new.verify(feed_2, final_2)) << final_2;
  EXPECT_FALSE(only_old.verify(feed_1, final_2));
  EXPECT_EQ(sign_lines(transition), "3 lines");
  // The upload order: transition .sig over the old feed, then the new feed, then the final .sig.
  for (const auto& [published_feed, sig] :
       {std::pair{feed_1, final_1}, std::pair{feed_1, transition}, std::pair{feed_2, transition},
        std::pair{feed_2, final_2}}) {
    EXPECT_TRUE(only_old.verify(published_feed, sig)) << sig;
  }
  EXPECT_TRUE(only_new.verify(feed_2, transition));

  // The previous signature may come from elsewhere, such as a copy of the published one.
  std::filesystem::remove(feed.string() + ".sig");
  testing::write_file(dir / "published.sig", final_2);
  ASSERT_EQ(run_tool(make + "--version 1.2 --sign '" + new_key.string() +
                     "' --previous-signature '" + (dir / "published.sig").string() + "'")
                .status,
            0);
  EXPECT_TRUE(only_new.verify(feed_2, testing::read_file(feed.string() + ".transition.sig")));
  EXPECT_TRUE(only_old.verify(feed_2, testing::read_file(feed.string() + ".transition.sig")));
}

// A private key is read only from the owner's own file: not through a link, not when others may
// read it. Nothing is written then, and the message says what to do.
TEST(FeedTool, SigningRefusesKeyFilesOthersCouldReadOrThatAreLinks) {
  const testing::TempDir dir;
  const auto key = dir / "feed.key";
  ASSERT_EQ(run_tool("keygen '" + key.string() + "'").status, 0);
  testing::write_file(dir / "app.7z", "application");
  const auto out = dir / "out";
  std::filesystem::create_directory(out);
  const auto make = [&](const std::string& key_file, const std::string& version = "1.0",
                        const std::string& more = "") {
    return run_tool("make --version '" + version + "' --installer '" + (dir / "app.7z").string() +
                    "' -o '" + (out / "latest-mac.yml").string() + "' --sign '" + key_file + "'" +
                    more);
  };
  std::filesystem::create_symlink(key, dir / "link.key");
  testing::write_file(dir / "shared.key", testing::read_file(key));
  ::chmod((dir / "shared.key").c_str(), 0640);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir / "link.key").string(), "is a symbolic link"},
      {(dir / "shared.key").string(), "may be read by others: make it yours alone (chmod 600 " +
                                          (dir / "shared.key").string() + ")"},
  };
  for (const auto& [key_file, message] : cases) {
    const auto r = make(key_file);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(out)) << key_file;
  }
  // Installers refuse a signed feed whose version is no version, or with an MD5 for a file.
  testing::write_file(dir / "engine.7z", testing::archive_bytes("engine.7z", {{"engine/x", "x"}}));
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"release-two", "", "is not a version number"},
      {"1.0", " --md5 --component 'engine=" + (dir / "engine.7z").string() + "'",
       "--md5 and --sign exclude each other: installers with a key take only SHA-512"}};
  for (const auto& [version, more, message] : refusals) {
    const auto refused = make(key.string(), version, more);
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.out.find(message), std::string::npos) << refused.out;
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
  EXPECT_EQ(make(key.string()).status, 0);
}

// A release with the application archive and two components, one with MD5 (unless told
// otherwise), one with SHA-512.
struct CheckedRelease {
  CheckedRelease() : release(server, "/r") {}

  void publish(const testing::ArchiveTree& app_tree,
               const testing::ArchiveTree& engine_tree = {{"engine/run", "engine bytes"}},
               testing::Digest engine_digest = testing::Digest::kMd5) {
    release.add("installer", "Demo App-2.0.7z", app_tree);
    release.add("engine", "engine.7z", engine_tree, engine_digest);
    release.add("fonts", "fonts.7z", {{"fonts/a.ttf", std::string(300, 'f')}},
                testing::Digest::kSha512);
    if (release.app_id.empty()) release.app_id = std::string(build::kAppId);
    feed = release.publish();
  }
  // The application archive the build's product name asks for.
  static testing::ArchiveTree good_app() {
    return {{std::string(build::kProductName) + ".app/Contents/MacOS/run", "#!/bin/sh\n"}};
  }
  // Serves the release file `file` with `handler` instead of its own answer.
  void reroute(const std::string& file, testing::Handler handler) {
    std::string escaped;
    for (const char c : file)
      escaped += c == ' ' ? std::string("%20") : std::string(1, c);
    server.route("/r/" + escaped, std::move(handler));
  }
  [[nodiscard]] std::string content(const std::string& file) const {
    for (const auto& f : release.files())
      if (f.file == file) return f.content;
    return {};
  }
  testing::CommandResult check(const std::string& args, const std::string& timeout = "2") {
    return run_tool("check --timeout " + timeout + " " + args + " '" + feed + "'");
  }

  testing::HttpServer server;
  testing::Release release;
  std::string feed;
};

using testing::has_all;
using testing::lines_of;

// A good release passes every check of every file, the bundle named after the build's product,
// with the installer's requests, and leaves nothing behind in the temporary folder.
TEST(FeedCheck, AGoodReleasePassesEveryCheck) {
  CheckedRelease t;
  t.publish(CheckedRelease::good_app());
  const testing::TempDir tmp;
  const auto r =
      run_tool("check --timeout 2 '" + t.feed + "'", "TMPDIR='" + tmp.path().string() + "' ");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(lines_of(r.out, "FAIL").empty()) << r.out;
  const auto ok = lines_of(r.out, "ok");
  ASSERT_EQ(ok.size(), 3U + 3U * 4U + 1U + 2U) << r.out;
  // Unsigned, the MD5 passes for older installers; those with a key would refuse the feed.
  const auto warned = lines_of(r.out, "warn  feed    latest-mac.yml   digests");
  ASSERT_EQ(warned.size(), 1U) << r.out;
  EXPECT_TRUE(has_all(warned[0], {"gives an MD5 digest for the component \"engine\"",
                                  "installers built with a key refuse it"}))
      << r.out;
  EXPECT_TRUE(has_all(ok[0], {"feed", "latest-mac.yml", "version 2.0.0, 3 files"})) << r.out;
  for (const std::vector<std::string>& file : {std::vector<std::string>{"engine", "engine.7z"},
                                               {"fonts", "fonts.7z"},
                                               {"app", "Demo App-2.0.7z"}}) {
    for (const std::string check : {"reachable", "size", "ranges", "digest"}) {
      auto parts = file;
      parts.push_back(check);
      EXPECT_EQ(
          std::count_if(ok.begin(), ok.end(), [&](const auto& l) { return has_all(l, parts); }), 1)
          << file[0] << " " << check << "\n"
          << r.out;
    }
  }
  EXPECT_TRUE(has_all(r.out, {"app", "bundle", "\"" + std::string(build::kProductName) + ".app\""}))
      << r.out;
  EXPECT_TRUE(has_all(r.out, {"engine", "digest", "MD5"})) << r.out;
  EXPECT_TRUE(has_all(r.out, {"fonts", "digest", "SHA-512"})) << r.out;
  for (const auto& request : t.server.requests("/r/engine.7z")) {
    EXPECT_EQ(request.query, "t=1.0.0");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // Another product's installer looks for another bundle.
  const auto other = run_tool("check --app-name 'Someone Else' --timeout 2 '" + t.feed + "'");
  EXPECT_EQ(other.status, 1) << other.out;
  const auto failing = lines_of(other.out, "FAIL");
  ASSERT_EQ(failing.size(), 1U) << other.out;
  EXPECT_TRUE(has_all(failing[0], {"app", "bundle", "not \"Someone Else.app\" alone"}))
      << other.out;
}

// The installer installs from a server that ignores ranges (one stream, no resuming): the check
// agrees, and warns.
TEST(FeedCheck, AServerWithoutRangesIsAWarning) {
  CheckedRelease t;
  t.publish(CheckedRelease::good_app());
  t.reroute("engine.7z",
            testing::serve_file(std::make_shared<const std::string>(t.content("engine.7z")),
                                {.ignore_range = true, .tweak = {}}));
  const auto r = t.check("");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(lines_of(r.out, "FAIL").empty()) << r.out;
  const auto warned = lines_of(r.out, "warn  engine");
  ASSERT_EQ(warned.size(), 1U) << r.out;
  EXPECT_TRUE(has_all(warned[0], {"ranges", "ignores byte ranges", "one stream"})) << r.out;
}

// A component archive the installer would refuse: loose files beside the role's folder.
TEST(FeedCheck, AComponentArchiveWithLooseFilesFails) {
  CheckedRelease t;
  t.publish(CheckedRelease::good_app(), {{"run", "engine bytes"}, {"engine/x", "y"}});
  const auto r = t.check("");
  EXPECT_EQ(r.status, 1) << r.out;
  const auto failing = lines_of(r.out, "FAIL");
  ASSERT_EQ(failing.size(), 1U) << r.out;
  EXPECT_TRUE(has_all(failing[0], {"engine", "layout", "holds \"run\" at its top level"})) << r.out;
}

// Each fault the server can make gives exactly its failing lines, and exit status 1.
TEST(FeedCheck, EachFaultGivesItsFailingLines) {
  struct Case {
    std::string what;
    std::function<void(CheckedRelease&)> fault;
    std::vector<std::vector<std::string>> failing;  // each: parts of one FAIL line
    testing::ArchiveTree app = CheckedRelease::good_app();
    std::string timeout = "2";
    std::string alone;  // a file that gets one line only
    std::string args;
  };
  const auto file = [](const std::string& c, testing::FileOptions o = {}) {
    return testing::serve_file(std::make_shared<const std::string>(c), std::move(o));
  };
  const std::vector<Case> cases = {
      {"a longer file",
       [&](CheckedRelease& t) { t.reroute("engine.7z", file(t.content("engine.7z") + "more")); },
       {{"engine", "size", "more than the feed's"}, {"engine", "ranges", "Content-Range"}}},
      {"a shorter file",
       [&](CheckedRelease& t) {
         auto c = t.content("fonts.7z");
         c.pop_back();
         t.reroute("fonts.7z", file(c));
       },
       {{"fonts", "size", "the server sent"},
        {"fonts", "ranges", "Content-Range"},
        {"fonts", "digest", "the feed says SHA-512"}}},
      {"a length that lies",
       [&](CheckedRelease& t) {
         t.reroute("fonts.7z", file(t.content("fonts.7z"),
                                    {.ignore_range = false,
                                     .tweak = [](testing::Reply& r, const auto&, std::size_t) {
                                       if (r.status != 200) return;
                                       r.content_length = 5;
                                       r.close_after = true;
                                     }}));
       },
       {{"fonts", "size", "the server sent 5"}, {"fonts", "digest", "the file's is"}}},
      {"a wrong Content-Range",
       [&](CheckedRelease& t) {
         t.reroute("engine.7z", file(t.content("engine.7z"),
                                     {.ignore_range = false,
                                      .tweak = [](testing::Reply& r, const auto&, std::size_t) {
                                        for (auto& [name, value] : r.headers)
                                          if (name == "Content-Range") value = "bytes 0-1/2";
                                      }}));
       },
       {{"engine", "ranges", "Content-Range \"bytes 0-1/2\""}}},
      {"a wrong digest",
       [&](CheckedRelease& t) {
         auto c = t.content("engine.7z");
         c.back() = static_cast<char>(c.back() ^ 1);
         t.reroute("engine.7z", file(c));
       },
       {{"engine", "digest", "the feed says MD5"}}},
      {"a missing file",
       [&](CheckedRelease& t) {
         t.reroute("Demo App-2.0.7z", testing::serve_reply({.status = 404, .body = "gone"}));
       },
       {{"app", "Demo App-2.0.7z", "reachable", "answered 404"}},
       CheckedRelease::good_app(),
       "2",
       "Demo App-2.0.7z"},
      {"an archive without the bundle",
       [](CheckedRelease&) {},
       {{"app", "bundle", "\"Other.app\"", "\"README\"", "at its top level"}},
       {{"Other.app/Contents/run", "x"}, {"README", "y"}}},
      {"a bundle that is a file",
       [](CheckedRelease&) {},
       {{"app", "bundle", "is not a folder"}},
       {{std::string(build::kProductName) + ".app", "x"}}},
      {"a server that hangs",
       [&](CheckedRelease& t) {
         t.reroute("engine.7z", testing::serve_reply({.header_delay = std::chrono::seconds(30)}));
       },
       {{"engine", "reachable", "no answer"}},
       CheckedRelease::good_app(),
       "0.3",
       "engine.7z"},
      {"a server that stalls inside the body",
       [&](CheckedRelease& t) {
         t.reroute("fonts.7z", file(t.content("fonts.7z"),
                                    {.ignore_range = false,
                                     .tweak = [](testing::Reply& r, const auto&, std::size_t) {
                                       r.stall_after = 10;
                                       r.stall_for = std::chrono::seconds(30);
                                     }}));
       },
       {{"fonts", "size", "broke off after 10 of"}, {"fonts", "ranges", "the range's body"}},
       CheckedRelease::good_app(),
       "0.3"},
      {"a range with other bytes",
       [&](CheckedRelease& t) {
         t.reroute("engine.7z", file(t.content("engine.7z"),
                                     {.ignore_range = false,
                                      .tweak = [](testing::Reply& r, const auto&, std::size_t) {
                                        if (r.status == 206) r.body[0] ^= 1;
                                      }}));
       },
       {{"engine", "ranges", "differ from the whole file's"}}},
      {"a server that drips past the file's deadline",
       [&](CheckedRelease& t) {
         t.reroute("fonts.7z", file(t.content("fonts.7z"),
                                    {.ignore_range = false,
                                     .tweak = [](testing::Reply& r, const auto&, std::size_t) {
                                       r.drip_bytes = 1;
                                       r.drip_interval = std::chrono::milliseconds(50);
                                     }}));
       },
       {{"fonts", "size", "broke off"}, {"fonts", "ranges", "the deadline of 1 s has passed"}},
       CheckedRelease::good_app(),
       "2",
       "",
       "--deadline 1"},
      {"a server that answers garbage",
       [&](CheckedRelease& t) {
         t.reroute("engine.7z", testing::serve_reply({.raw = "\x01\x02 no HTTP here\r\n\r\n"}));
       },
       {{"engine", "reachable", "no answer"}},
       CheckedRelease::good_app(),
       "2",
       "engine.7z"},
  };
  for (const auto& c : cases) {
    CheckedRelease t;
    t.publish(c.app);
    c.fault(t);
    const auto start = std::chrono::steady_clock::now();
    const auto r = t.check(c.args, c.timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    const auto failing = lines_of(r.out, "FAIL");
    EXPECT_EQ(failing.size(), c.failing.size()) << c.what << "\n" << r.out;
    for (const auto& parts : c.failing) {
      EXPECT_EQ(std::count_if(failing.begin(), failing.end(),
                              [&](const auto& l) { return has_all(l, parts); }),
                1)
          << c.what << ": " << parts.back() << "\n"
          << r.out;
    }
    // A file that could not be fetched at all gets its one line and no other (its name in the
    // file column; the feed's lines may quote it).
    if (!c.alone.empty()) {
      const auto all = lines_of(r.out, "");
      EXPECT_EQ(std::count_if(all.begin(), all.end(),
                              [&](const auto& l) {
                                return l.find(" " + c.alone + "  ") != std::string::npos;
                              }),
                1)
          << c.what << "\n"
          << r.out;
    }
  }
}

// A feed that cannot be read, for whatever reason, gives one failing line, and exit status 1.
TEST(FeedCheck, AFeedThatCannotBeReadGivesOneLine) {
  struct Case {
    std::string what;
    testing::Reply reply;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"missing", {.status = 404, .body = "not here"}, "answered 404 Not Found"},
      {"not a feed", {.body = "<html>a page</html>"}, "struct Config"},
      {"a role that is a path",
       {.body = "version: 1\nfiles:\n  - url: a.7z\n    sha512: x\n    size: 1\ncomponments:\n"
                "  - role: a/b\n    version: 1\n    url: b.7z\n    md5: ''\n    size: 1\n"},
       "a role must be a plain"},
      {"hanging", {.header_delay = std::chrono::seconds(30)}, "no answer"},
      {"garbage", {.raw = "\x16\x03\x01 not HTTP\r\n\r\n"}, "no answer"},
  };
  for (const auto& c : cases) {
    testing::HttpServer server;
    server.route("/r/latest-mac.yml", testing::serve_reply(c.reply));
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_tool("check --timeout 0.3 '" + server.url("/r/latest-mac.yml") + "'");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    const auto lines = lines_of(r.out, "");
    ASSERT_EQ(lines.size(), 1U) << c.what << "\n" << r.out;
    EXPECT_TRUE(has_all(lines[0], {"FAIL", "feed", "latest-mac.yml", "read", c.detail}))
        << c.what << "\n"
        << r.out;
  }
  std::string closed;
  {
    const testing::HttpServer gone;
    closed = gone.url("/latest-mac.yml");
  }
  const auto r = run_tool("check --timeout 0.3 '" + closed + "'");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(lines_of(r.out, "FAIL  feed").size(), 1U) << r.out;
}

// --json gives one document with every check's name, check, verdict and detail.
TEST(FeedCheck, JsonHoldsEveryCheck) {
  CheckedRelease t;
  t.publish(CheckedRelease::good_app());
  auto c = t.content("engine.7z");
  c.back() = static_cast<char>(c.back() ^ 1);
  t.reroute("engine.7z", testing::serve_file(std::make_shared<const std::string>(c)));

  const auto r = run_tool("check --json --timeout 2 '" + t.feed + "'");
  EXPECT_EQ(r.status, 1) << r.out;
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["feed"], t.feed);
  EXPECT_EQ(doc["ok"], false);
  // The engine, whose digest fails, is not listed for its layout; the signature is not checked
  // (a warning: the demo has no key).
  ASSERT_EQ(doc["checks"].size(), 4U + 3U * 4U + 1U + 1U + 1U) << r.out;
  std::vector<std::string> failed;
  for (const auto& check : doc["checks"]) {
    for (const char* key : {"name", "file", "check", "detail"})
      EXPECT_TRUE(check[key].is_string()) << check.dump();
    if (!check["ok"].get<bool>()) {
      failed.push_back(check["name"].get<std::string>() + " " + check["check"].get<std::string>());
    }
  }
  EXPECT_EQ(failed, std::vector<std::string>{"engine digest"});

  const auto good = [&] {
    t.reroute("engine.7z",
              testing::serve_file(std::make_shared<const std::string>(t.content("engine.7z"))));
    return run_tool("check --json --timeout 2 '" + t.feed + "'");
  }();
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(nlohmann::json::parse(good.out, nullptr, false)["ok"], true) << good.out;
}

// With --public-key, the feed's signature is the first check; a feed it refuses is not read on.
TEST(FeedCheck, APublicKeyChecksTheFeedsSignature) {
  CheckedRelease t;
  t.publish(CheckedRelease::good_app(), {{"engine/run", "engine bytes"}}, testing::Digest::kSha512);
  const auto publisher = parser::generate_key_pair().value();
  const auto stranger = parser::generate_key_pair().value();
  t.server.route("/r/latest-mac.yml.sig",
                 testing::serve_reply(
                     {.body = parser::sign_feed(publisher.private_pem, t.release.feed()).value()}));

  const auto good = t.check("--public-key " + publisher.public_text);
  EXPECT_EQ(good.status, 0) << good.out;
  const auto signed_line = lines_of(good.out, "ok");
  ASSERT_GE(signed_line.size(), 2U) << good.out;
  EXPECT_TRUE(has_all(signed_line[1],
                      {"feed", "signature", publisher.public_text, "the keys of --public-key"}))
      << good.out;
  // This build's product has no key: the check says it did not look, and why.
  for (const auto& [args, why] : {std::pair<std::string, std::string>{"", "has no key"},
                                  {"--no-signature", "--no-signature"}}) {
    const auto unchecked = t.check(args);
    EXPECT_EQ(unchecked.status, 0) << unchecked.out;
    const auto warned = lines_of(unchecked.out, "warn");
    ASSERT_EQ(warned.size(), 1U) << unchecked.out;
    EXPECT_TRUE(has_all(warned[0], {"feed", "signature", "not checked", why})) << unchecked.out;
  }
  EXPECT_EQ(t.check("--no-signature --public-key " + publisher.public_text).status, 2);

  const auto refused = t.check("--public-key " + stranger.public_text);
  EXPECT_EQ(refused.status, 1) << refused.out;
  const auto failing = lines_of(refused.out, "FAIL");
  ASSERT_EQ(failing.size(), 1U) << refused.out;
  EXPECT_TRUE(has_all(failing[0], {"feed", "signature", "not the publisher's signature"}))
      << refused.out;
  EXPECT_TRUE(lines_of(refused.out, "ok").empty()) << refused.out;

  for (const std::string bad : {"''", "not-a-key"}) {
    const auto r = t.check("--public-key " + bad);
    EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
  }
}

// What a signed feed claims is checked whatever the key: a feed of another product, one that
// expired or soon will, one with a file without a digest.

// `out` has exactly one line that starts with `line`.
void expect_one_line(const std::string& out, const std::string& line, const std::string& what) {
  const auto all = lines_of(out, "");
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [&](const auto& l) { return l.starts_with(line); }), 1)
      << what << "\n"
      << line << "\n"
      << out;
}

TEST(FeedCheck, ChecksTheProductTheExpiryAndEveryDigest) {
  const auto now = std::chrono::system_clock::now();
  const auto in_days = [&](int days) {
    return parser::feed_time_text(now + std::chrono::days(days));
  };
  struct Case {
    std::string what;
    std::function<void(testing::Release&)> change;
    std::string line;  // the feed's line that is not plain "ok"
    int status;
  };
  const std::vector<Case> cases = {
      {"another product", [](auto& r) { r.app_id = "com.other.app"; },
       "FAIL  feed    latest-mac.yml   product    the feed URL is for another product: its appId "
       "is \"com.other.app\", this installer installs " +
           std::string(build::kAppId),
       1},
      {"expired", [&](auto& r) { r.expires = in_days(-1); },
       "FAIL  feed    latest-mac.yml   expiry     the feed URL expired at " + in_days(-1), 1},
      {"expiring soon", [&](auto& r) { r.expires = in_days(5); },
       "warn  feed    latest-mac.yml   expiry     " + in_days(5) +
           ", in 5 days: sign it again soon, before installers refuse it",
       0},
      {"a file without a digest",
       [](auto& r) {
         r.add("extra", "extra.7z", {{"x", "x"}}, testing::Digest::kNone);
       },
       "FAIL  feed    latest-mac.yml   digests    the feed URL gives no digest for the component "
       "\"extra\"",
       1},
  };
  for (const auto& c : cases) {
    CheckedRelease t;
    c.change(t.release);
    t.publish(CheckedRelease::good_app());
    const auto r = t.check("");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    auto line = c.line;
    if (const auto at = line.find("URL"); at != std::string::npos) line.replace(at, 3, t.feed);
    expect_one_line(r.out, line, c.what);
  }
}

// Under a key every file's digest must be a SHA-512: an MD5, for a component or the application
// archive, or a digest in neither form fails the feed; without a key an MD5 is a warning.
TEST(FeedCheck, UnderAKeyEveryDigestMustBeASha512) {
  const auto publisher = parser::generate_key_pair().value();
  struct Case {
    std::string what;
    std::string role;
    std::function<std::string(const std::string& content)> digest;
    bool keyed;
    std::string line;  // the feed's digests line
    int status;
  };
  const auto md5 = [](const std::string& c) {
    return testing::digest_of(c, testing::Digest::kMd5);
  };
  const std::vector<Case> cases = {
      {"an MD5 for a component", "engine", md5, true,
       "FAIL  feed    latest-mac.yml   digests    the feed URL gives an MD5 digest for the "
       "component \"engine\" (\"engine.7z\"): a signed feed gives every file's SHA-512",
       1},
      {"an MD5 for the application archive", "installer", md5, true,
       "FAIL  feed    latest-mac.yml   digests    the feed URL gives an MD5 digest for the "
       "application archive \"Demo App-2.0.7z\"",
       1},
      {"a SHA-512 in hexadecimal", "fonts",
       [](const std::string& c) {
         const testing::TempDir dir;
         testing::write_file(dir / "f", c);
         return util::calc_sha512((dir / "f").string(), false).value();
       },
       true, "FAIL  feed    latest-mac.yml   digests    the feed URL gives the digest \"", 1},
      {"an MD5 without a key", "engine", md5, false,
       "warn  feed    latest-mac.yml   digests    the feed URL gives an MD5 digest for the "
       "component \"engine\"",
       0},
  };
  for (const auto& c : cases) {
    CheckedRelease t;
    t.publish(CheckedRelease::good_app(), {{"engine/run", "engine bytes"}},
              testing::Digest::kSha512);
    auto& file = t.release.file(c.role);
    file.digest = c.digest(file.content);
    t.feed = t.release.publish();
    t.server.route(
        "/r/latest-mac.yml.sig",
        testing::serve_reply(
            {.body = parser::sign_feed(publisher.private_pem, t.release.feed()).value()}));
    const auto r = t.check(c.keyed ? "--public-key " + publisher.public_text : "");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    auto line = c.line;
    line.replace(line.find("URL"), 3, t.feed);
    expect_one_line(r.out, line, c.what);
  }
}

// A request the tool cannot carry out is refused with status 2 before anything is fetched.
TEST(FeedCheck, BadUsageExitsTwo) {
  for (const std::string args :
       {"", "latest-mac.yml", "--timeout 0 http://127.0.0.1:9/f.yml",
        "--deadline nan http://127.0.0.1:9/f.yml", "--app-name '' http://127.0.0.1:9/f.yml",
        "--unknown http://127.0.0.1:9/f.yml"}) {
    const auto r = run_tool("check " + args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    EXPECT_FALSE(r.out.empty()) << args;
  }
}

}  // namespace
}  // namespace orbinet
