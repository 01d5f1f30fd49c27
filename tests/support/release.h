// A product release on the loopback server: real archives, their digests and the feed that
// lists them, as an update server publishes them.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chunks/tree.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "util/digest.h"

namespace orbinet::testing {

enum class Digest { kMd5, kSha512, kNone };

struct ReleaseFile {
  std::string role;  // "installer" for the application archive
  std::string file;  // name on the server, below the feed's directory
  std::string content;
  std::string digest;
  std::string version = "1.0.0";
  std::function<void(Reply&, const RecordedRequest&, std::size_t)> tweak;  // see FileOptions
  // With chunks (add_chunks): the index and the pack, served beside the archive as
  // <file>.chunks.json and <file>.chunks, and the feed's digest of the index (empty: its own).
  std::string index;
  std::string pack;
  std::string index_digest;
  std::optional<std::uint64_t> index_size;  // the feed's; unset: its own
  FileOptions index_options;
  FileOptions pack_options;
};

inline std::string digest_of(const std::string& content, Digest kind) {
  if (kind == Digest::kNone) return "";
  const TempDir dir;
  write_file(dir / "f", content);
  const auto path = (dir / "f").string();
  return (kind == Digest::kMd5 ? util::calc_md5(path, false) : util::calc_sha512(path, true))
      .value();
}

// Holds the file's body back: the server sends its head and then stalls for a minute, far longer
// than a test. Ready once the file has been asked for.
inline std::future<void> hold_back(ReleaseFile& file) {
  auto asked = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  file.tweak = [asked, once](Reply& r, const RecordedRequest&, std::size_t) {
    r.stall_after = 0;
    r.stall_for = std::chrono::seconds(60);
    std::call_once(*once, [&] { asked->set_value(); });
  };
  return asked->get_future();
}

class Release {
 public:
  Release(HttpServer& server, std::string dir) : server_(server), dir_(std::move(dir)) {}

  // An archive of `tree` published as component `role` (or the application when "installer");
  // `switches` go to the archive tool ("-mx0" for large data).
  ReleaseFile& add(const std::string& role, const std::string& file, const ArchiveTree& tree,
                   Digest digest = Digest::kMd5, const std::string& switches = "") {
    auto content = archive_bytes(file, tree, switches);
    auto d = digest_of(content,
                       role == "installer" && digest == Digest::kMd5 ? Digest::kSha512 : digest);
    files_.push_back({role, file, std::move(content), std::move(d)});
    return files_.back();
  }

  // The archive's tree cut into chunks, as `orbinet-feed make --chunks` publishes them.
  static void add_chunks(ReleaseFile& file, const ArchiveTree& tree) {
    const TempDir dir;
    write_tree(dir / "tree", tree);
    auto index = chunks::chunk_tree(dir / "tree", dir / (file.file + ".chunks")).value();
    file.pack = read_file(dir / (file.file + ".chunks"));
    file.index = chunks::write_index(index);
  }

  // Serves every file and the feed at <dir>/latest-mac.yml; returns the feed's address.
  std::string publish(const std::string& version = "2.0.0") {
    std::string feed = "version: " + version + "\n";
    if (!app_id.empty()) feed += "appId: " + app_id + "\n";
    if (!expires.empty()) feed += "expires: '" + expires + "'\n";
    feed += "files:\n";
    std::string components = "componments:\n";
    for (const auto& f : files_) {
      // The server sees the name as the feed's address escapes it.
      std::string escaped;
      for (const char c : f.file)
        escaped += c == ' ' ? std::string("%20") : std::string(1, c);
      // As a web server does, the ETag names this copy of the file.
      server_.route(
          dir_ + "/" + escaped,
          serve_file(std::make_shared<const std::string>(f.content),
                     {.etag = "\"" + digest_of(f.content, Digest::kMd5) + "\"", .tweak = f.tweak}));
      const std::string size = std::to_string(f.content.size());
      std::string chunks;
      if (!f.index.empty()) {
        server_.route(dir_ + "/" + escaped + ".chunks.json",
                      serve_file(std::make_shared<const std::string>(f.index), f.index_options));
        server_.route(dir_ + "/" + escaped + ".chunks",
                      serve_file(std::make_shared<const std::string>(f.pack), f.pack_options));
        const auto digest =
            f.index_digest.empty() ? digest_of(f.index, Digest::kSha512) : f.index_digest;
        chunks = "    chunks: {url: '" + f.file + ".chunks.json', sha512: '" + digest +
                 "', size: " + std::to_string(f.index_size.value_or(f.index.size())) + "}\n";
      }
      if (f.role == "installer") {
        feed += "  - url: " + f.file + "\n    sha512: '" + f.digest + "'\n    size: " + size +
                "\n" + chunks;
      } else {
        components += "  - role: '" + f.role + "'\n    version: " + f.version +
                      "\n    url: " + f.file + "\n    md5: '" + f.digest + "'\n    size: " + size +
                      "\n" + chunks;
      }
    }
    feed_ = feed + (components == "componments:\n" ? "componments: []\n" : components);
    server_.route(dir_ + "/latest-mac.yml",
                  serve_reply({.body = feed_, .header_delay = feed_delay}));
    return server_.url(dir_ + "/latest-mac.yml");
  }

  // How long the feed takes to answer (lets a test's other requests finish first).
  std::chrono::milliseconds feed_delay{0};
  // What the next publish writes as the feed's product and expiry; empty: left out.
  std::string app_id;
  std::string expires;

  [[nodiscard]] const std::string& feed() const { return feed_; }
  [[nodiscard]] const std::vector<ReleaseFile>& files() const { return files_; }
  // To change what the server holds before publishing again.
  ReleaseFile& file(const std::string& role) {
    for (auto& f : files_) {
      if (f.role == role) return f;
    }
    std::abort();
  }
  [[nodiscard]] std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (const auto& f : files_)
      sum += f.content.size();
    return sum;
  }

 private:
  HttpServer& server_;
  std::string dir_;
  std::vector<ReleaseFile> files_;
  std::string feed_;
};

}  // namespace orbinet::testing
