// Small RAII helpers for tests: a temporary directory and environment variables that are
// restored when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace orbinet::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing X characters in place, so the template is a writable string
    // and path_ is taken from it only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbinet-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing it out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same directory a second time.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied at once, because the setenv or unsetenv below may invalidate the pointer. An empty
    // old_ means the variable was unset, which differs from set to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Every proxy variable curl or the factory might read, so the machine's own cannot leak in.
class ProxyEnv {
 public:
  ProxyEnv() : ProxyEnv(std::nullopt, std::nullopt, std::nullopt, std::nullopt) {}
  ProxyEnv(std::optional<std::string> http_upper, std::optional<std::string> http_lower,
           std::optional<std::string> https_upper, std::optional<std::string> https_lower)
      : a_("HTTP_PROXY", http_upper),
        b_("http_proxy", http_lower),
        c_("HTTPS_PROXY", https_upper),
        d_("https_proxy", https_lower),
        e_("ALL_PROXY", std::nullopt),
        f_("all_proxy", std::nullopt),
        g_("NO_PROXY", std::nullopt),
        h_("no_proxy", std::nullopt) {}

 private:
  ScopedEnv a_, b_, c_, d_, e_, f_, g_, h_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orbinet::testing
