/*
 * Builds the feed configuration of a release from the request: versions and roles are checked
 * first, then the files are hashed and the component archives listed. make_config drives this,
 * using feed_address for the URLs, measure for sizes and digests and check_layout for the
 * component archives. It fills the component list in request order and later completes it by
 * index, so the two must stay parallel. The `chunks` fields are left empty.
 */
#include "make_feed.h"

#include <fmt/format.h>

#include "install/component_layout.h"
#include "install/roles.h"
#include "net/url.h"
#include "util/archive_listing.h"
#include "util/digest.h"

namespace orbinet::feed {
namespace {

// A file name as a feed address: unreserved characters kept, every other byte escaped, so the
// installer asks for exactly this file.
std::string escaped(const std::string& name) {
  // curl cannot fail to escape short of memory.
  auto out = net::form_encoded(name);
  return out ? *out : name;
}

// A version names a release in file names and logs: printable, no spaces.
Result<void> check_version(const std::string& version, const std::string& what) {
  if (version.empty()) return make_error(what + " is empty");
  // `unsigned char` matters: where plain char is signed, bytes of UTF-8 letters would be negative
  // and fall under `<= ' '`. So "2.0-é" passes, while "2.0 b" is refused.
  for (const unsigned char c : version) {
    if (c <= ' ' || c == 0x7F) {
      return make_error(
          fmt::format("{} {:?} contains a space or a control character", what, version));
    }
  }
  return {};
}

// `digest` is MD5 or SHA-512, depending on the flag given to measure; the struct does not record
// which.
struct Measured {
  std::uint64_t size = 0;
  std::string digest;
};

Result<Measured> measure(const std::filesystem::path& file, bool md5) {
  std::error_code ec;
  // A missing path and a folder both end here with the same message, before any hashing starts.
  if (!std::filesystem::is_regular_file(file, ec)) {
    return make_error(fmt::format("{:?} is not a file", file.string()));
  }
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return make_error(fmt::format("{:?}: {}", file.string(), ec.message()));
  auto digest = md5 ? util::calc_md5(file.string(), false) : util::calc_sha512(file.string(), true);
  if (!digest) return make_error(fmt::format("{:?}: {}", file.string(), digest.error().message));
  return Measured{size, std::move(*digest)};
}

}  // namespace

// Only the last path component is used, whatever folder the file is in: base "rel" and file
// "out/app.7z" give "rel/app.7z", as does base "rel/". An empty base gives the bare name, a
// relative address. The base is taken as it stands; only the name is escaped.
std::string feed_address(const std::string& base_url, const std::filesystem::path& file) {
  std::string name = escaped(file.filename().string());
  if (base_url.empty()) return name;
  return base_url.ends_with('/') ? base_url + name : base_url + "/" + name;
}

Result<ComponentFile> parse_component(const std::string& text) {
  const auto eq = text.find('=');
  // Refuses a text without '=', an empty role ("=a.7z") and an empty remainder ("help=").
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    return make_error(fmt::format("--component {:?}: expected ROLE=FILE[@VERSION]", text));
  }
  ComponentFile c{.role = text.substr(0, eq), .file = {}, .version = std::nullopt};
  std::string file = text.substr(eq + 1);
  if (const auto at = file.rfind('@'); at != std::string::npos) {
    c.version = file.substr(at + 1);
    file.resize(at);
  }
  c.file = file;
  return c;
}

// The installer refuses a component archive with anything but its role's folder at the top.
Result<void> check_layout(const ComponentFile& c, const std::filesystem::path& tool_dir) {
  const auto entries = util::list_archive(c.file.string(), tool_dir);
  if (!entries) {
    return make_error(
        fmt::format("{:?}: 7z cannot list it: {}", c.file.string(), entries.error().message));
  }
  // The fault is worded as the end of this sentence, after the archive and its role.
  if (auto fault = install::component_layout_fault(*entries, c.role)) {
    return make_error(fmt::format("{:?}, the archive of the component {:?}, {}", c.file.string(),
                                  c.role, *fault));
  }
  return {};
}

Result<parser::Config> make_config(const MakeRequest& request) {
  if (auto ok = check_version(request.version, "the version"); !ok) return ok.error();
  parser::Config config{.version = request.version,
                        .files = {},
                        .componments = {},
                        .app_id = request.app_id,
                        .expires = request.expires};
  // Goes through all names before any file is opened, so a mistyped role or version fails before
  // large archives are hashed.
  for (const auto& c : request.components) {
    if (auto ok = install::check_role(c.role); !ok) return ok.error();
    if (c.version) {
      if (auto ok = check_version(*c.version, "the version of " + c.role); !ok) {
        return ok.error();
      }
    }
    // A component without a version of its own takes the release's. Digest and size stay blank
    // until the second loop.
    config.componments.push_back(parser::Component{.role = c.role,
                                                   .version = c.version.value_or(request.version),
                                                   .url = feed_address(request.base_url, c.file),
                                                   .md5 = {},
                                                   .size = 0,
                                                   .chunks = {}});
  }
  // Checked as the installer checks them, with the application archive's role last.
  auto roles = config.componments;
  roles.push_back(parser::Component{.role = std::string(parser::kInstallerRole),
                                    .version = {},
                                    .url = {},
                                    .md5 = {},
                                    .size = 0,
                                    .chunks = {}});
  // `roles` is a copy, so the extra entry for the application archive takes part in the check
  // without reaching the feed.
  if (auto ok = install::check_feed_roles(roles); !ok) return ok.error();

  // The application archive gets SHA-512 whatever request.md5 says; that switch affects components
  // only.
  const auto app = measure(request.installer, false);
  if (!app) return app.error();
  config.files.push_back(parser::FileEntry{.url = feed_address(request.base_url, request.installer),
                                           .sha512 = app->digest,
                                           .size = app->size,
                                           .chunks = {}});
  for (std::size_t i = 0; i < request.components.size(); ++i) {
    const auto m = measure(request.components[i].file, request.md5);
    if (!m) return m.error();
    // After measure, so a missing file is reported as such and not as a 7z failure.
    if (auto ok = check_layout(request.components[i], request.tool_dir); !ok) return ok.error();
    // Despite its name the field takes whichever digest measure made: SHA-512 when request.md5 is
    // false.
    config.componments[i].md5 = m->digest;
    config.componments[i].size = m->size;
  }
  return config;
}

}  // namespace orbinet::feed
