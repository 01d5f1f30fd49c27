#include "parser/feed_yaml.h"

#include <gtest/gtest.h>

namespace orbinet::parser {
namespace {

TEST(FeedYaml, ReadsAFeedAndSkipsUnknownKeysAtEveryLevel) {
  const auto config = decode_config(R"(version: 1.20
releaseDate: '2026-01-01'
extra: {a: [1, 2, {b: c}]}
files:
  - url: Product-1.20.dmg
    sha512: c2hh
    size: 0x10
    blockMapSize: 99
componments:
  - role: node_modules
    version: 3.0
    url: https://cdn/x.7z
    md5:
    size: 10
    comment: [ignored]
)");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->version, "1.20");  // text as written, not a number
  ASSERT_EQ(config->files.size(), 1U);
  EXPECT_EQ(config->files[0], (FileEntry{"Product-1.20.dmg", "c2hh", 16}));
  ASSERT_EQ(config->componments.size(), 1U);
  EXPECT_EQ(config->componments[0], (Component{"node_modules", "3.0", "https://cdn/x.7z", "", 10}));
}

// Each error names the field, its record and where it is (1-based line and column).
// What the publisher's tool writes is read back as it was, whatever the texts look like.
TEST(FeedYaml, WrittenFeedsReadBackAsTheyWere) {
  const std::vector<Config> cases = {
      {"1.10", {{"App%201.10.7z", "c2hh+/==", 17}}, {}},
      {"2.0.0-beta",
       {{"https://cdn.example/app.7z", "", 0}},
       {{"engine", "1.0", "engine.7z", "0123456789abcdef0123456789abcdef", 1},
        {"node_modules", "null", "a b: #c.7z", "yes", 18446744073709551615ULL},
        {"x", "", "'\"\n\t\u00e9", "~", 2}}},
      {"3.0",
       {{"app.7z", "c2hh", 9, ChunkIndexRef{"app.7z.chunks.json", "aW5kZXg=", 120}}},
       {{"engine", "1.0", "engine.7z", "", 1, ChunkIndexRef{"e%20.json", "", 0}}}},
      {"", {}, {}},
  };
  for (const auto& config : cases) {
    const auto text = encode_config(config);
    const auto back = decode_config(text);
    ASSERT_TRUE(back) << text << back.error().message;
    EXPECT_EQ(*back, config) << text;
  }
}

TEST(FeedYaml, ErrorsNameFieldRecordAndPosition) {
  const std::string file = "files: [{url: a, sha512: b, size: 1}]\n";
  const std::string component = "  - {role: r, version: v, url: u, md5: m, size: 1}\n";
  struct Case {
    std::string yaml;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "missing field `version` in struct Config"},
      {"version: 1\ncomponents: []\n" + file,
       "missing field `componments` in struct Config at line 1 column 1"},
      {"version: 1\n" + file + "componments:\n  - {role: r, version: v, url: u, size: 1}\n",
       "missing field `md5` in struct Component at line 4 column 5"},
      {"version: 1\nfiles: [{url: a, sha512: b}]\ncomponments: []\n",
       "missing field `size` in struct FileEntry at line 2 column 9"},
      {"version: 1\nversion: 2\n" + file + "componments: []\n",
       "duplicate field `version` in struct Config at line 2 column 1"},
      {"version: 1\n" + file +
           "componments:\n  - {role: r, role: s, version: v, url: u, md5: m, size: 1}\n",
       "duplicate field `role` in struct Component at line 4 column 15"},
      {"version: 1\nfiles: [{url: a, sha512: b, size: big}]\ncomponments: []\n",
       "invalid type: `big`, expected u64 for field `size` in struct FileEntry at line 2 column "
       "35"},
      {"version: 1\nfiles: [{url: a, sha512: b, size: '5'}]\ncomponments: []\n",
       "invalid type: string \"5\", expected u64 for field `size` in struct FileEntry at line 2 "
       "column 35"},
      {"version: 1\nfiles: [{url: a, sha512: b, size: -5}]\ncomponments: []\n",
       "invalid value: integer `-5`, expected u64 for field `size` in struct FileEntry at line 2 "
       "column 35"},
      {"version: 1\nfiles: [{url: a, sha512: b, size: 18446744073709551616}]\ncomponments: []\n",
       "invalid value: integer `18446744073709551616`, expected u64 for field `size` in struct "
       "FileEntry"},
      {"version: [1]\n" + file + "componments: []\n",
       "invalid type: sequence, expected a string for field `version` in struct Config at line 1 "
       "column 10"},
      {"version: 1\nfiles: x\ncomponments: []\n",
       "invalid type: `x`, expected a sequence for field `files` in struct Config at line 2 column "
       "8"},
      {"version: 1\n" + file + "componments: [plain]\n",
       "invalid type: `plain`, expected struct Component at line 3 column 15"},
      {"- just\n- a list\n", "invalid type: sequence, expected struct Config at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto r = decode_config(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message << "\n" << c.yaml;
  }
  EXPECT_TRUE(decode_config("version: 1\n" + file + "componments:\n" + component));
}

TEST(FeedYaml, HostileDocumentsGiveCleanErrors) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i)
    garbage.push_back(static_cast<char>((i * 7919) % 256));
  const std::vector<std::string> inputs = {
      garbage,           std::string(100'000, '[') + std::string(100'000, ']'),
      "a: &x [*x]\n",    "version: 1\nfiles: {\n",
      "\t\x01\x02: : :",
  };
  for (const auto& in : inputs) {
    const auto r = decode_config(in);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
}

// Aliases repeat what they name: a few bytes each must not become megabytes each. A feed that
// names a record or a long text once and repeats it is refused by what it would decode to,
// before yaml-cpp builds it.
TEST(FeedYaml, AliasesCountByWhatTheyExpandTo) {
  const std::string record = "{role: &r a, version: '1', url: &u '" + std::string(64U << 10U, 'u') +
                             "', md5: '', size: 1}";
  std::string repeated_record =
      "version: 1\nfiles: [{url: a, sha512: b, size: 1}]\n"
      "componments: [&c " +
      record;
  std::string repeated_text =
      "version: 1\nfiles: [{url: a, sha512: b, size: 1}]\n"
      "componments: [" +
      record;
  for (int i = 0; i < 2000; ++i) {
    repeated_record += ", *c";
    repeated_text += ", {role: *r, version: '1', url: *u, md5: '', size: 1}";
  }
  for (auto* feed : {&repeated_record, &repeated_text}) {
    *feed += "]\n";
    const auto config = decode_config(*feed);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message.find("the document expands to more than 33554432 bytes"),
              std::string::npos)
        << config.error().message;
  }
  // Nodes count too: each costs yaml-cpp memory, and a tiny alias can stand for many.
  std::string many_nodes = "version: 1\nfiles: [";
  std::string small_alias = "a: &a [[x, x, x, x], [x, x, x, x]]\nversion: 1\nfiles: [";
  for (int i = 0; i < 20'000; ++i) {
    many_nodes += "{url: a, sha512: b, size: 1}, ";
    small_alias += "*a, ";
  }
  for (auto* feed : {&many_nodes, &small_alias}) {
    *feed += "{url: a, sha512: b, size: 1}]\ncomponments: []\n";
    const auto config = decode_config(*feed);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message.find("the document expands to more than 100000 nodes"),
              std::string::npos)
        << config.error().message;
  }
  // The same record spelt out in full every time decodes, however large the document.
  std::string spelt = "version: 1\nfiles: [{url: a, sha512: b, size: 1}]\ncomponments: [" + record;
  for (int i = 0; i < 100; ++i)
    spelt += ", " + record;
  EXPECT_TRUE(decode_config(spelt + "]\n"));
}

// A hostile feed's scalar can be megabytes long: the message quotes only its start.
TEST(FeedYaml, ErrorsQuoteAtMostTheStartOfAScalar) {
  for (const std::string& feed : {"version: 1\nfiles: '" + std::string(1U << 20U, 'x') + "'\n",
                                  "version: 1\nfiles:\n  - url: a\n    sha512: b\n    size: " +
                                      std::string(1U << 20U, '9') + "\n"}) {
    const auto config = decode_config(feed);
    ASSERT_FALSE(config);
    EXPECT_LT(config.error().message.size(), 500U);
    EXPECT_NE(config.error().message.find("\u2026"), std::string::npos) << config.error().message;
  }
}

}  // namespace
}  // namespace orbinet::parser
