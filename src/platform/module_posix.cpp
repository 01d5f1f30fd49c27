#include <dlfcn.h>
#include <string>

#include "platform/module.h"

namespace orbinet::platform {
namespace {

Error loader_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return make_error(text != nullptr ? std::string(text) : fallback);
}

}  // namespace

Result<void*> load_module(const std::filesystem::path& path) {
  if (!path.is_absolute()) return make_error("not an absolute path: " + path.string());
  // RTLD_LAZY: binding every symbol of WebKit's libraries at once would delay the first window;
  // the module itself is linked with -z now, so its own imports are checked here.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) return loader_error("cannot load " + path.string());
  return module;
}

Result<void*> module_symbol(void* module, const char* name) {
  (void)::dlerror();
  void* symbol = ::dlsym(module, name);
  if (symbol == nullptr) return loader_error(std::string("no symbol ") + name);
  return symbol;
}

}  // namespace orbinet::platform
