#include "app/silent_install.h"

#include <iostream>
#include <memory>

#include "app/product_config.h"
#include "app/progress_view.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "install/manifests.h"
#include "platform/terminal.h"
#include "runtime/runtime.h"
#include "util/dirs.h"

namespace orbinet {

int run_silent(runtime::Runtime& rt, InstallSettings settings) {
  const std::string installer(build::kInstallerName);
  auto info = product_app_info(build::kProductConfig);
  if (!info) {
    std::cerr << installer << ": " << info.error().message << '\n';
    return 1;
  }
  // No window, no page: the install reports to the view alone.
  const auto view = std::make_shared<ProgressView>(std::cout, platform::stdout_is_terminal());
  const auto result = runtime::block_on(rt, install(view, *info, std::move(settings)));
  // An install stopped, or refused, told the view no end.
  if (!result) view->finish();
  if (!result || result->error) {
    std::cerr << installer << ": install failed: "
              << (result ? printable(result->message.value_or("")) : "another install is running")
              << '\n';
    if (const auto log = util::log_file_path(info->app_id, info->name)) {
      std::cerr << "The installer's log is " << log->string() << '\n';
    }
    return 1;
  }
  // What the page writes after a successful install.
  if (const auto extra = product_extra_info(build::kProductConfig)) {
    write_extra_app_info(info->name, *extra);
  }
  const auto bundle = application_bundle(info->name);
  std::cout << info->name << " is installed" << (bundle ? " in " + bundle->string() : std::string())
            << '\n';
  return 0;
}

}  // namespace orbinet
