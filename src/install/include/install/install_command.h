// The install command from its call to install_finished: one install at a time, the error
// report after a failure, the installed application opened after a success.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "install/app_info.h"
#include "install/install_pipeline.h"
#include "install/install_state.h"
#include "report/report.h"
#include "shell/shell.h"

namespace orbinet {

struct InstallSettings {
  std::optional<std::string> feed_url;  // the --feed-url option
  InstallOptions pipeline = default_install_options();
  report::ReportSettings report = report::default_report_settings();
};

// Runs one install and announces its end with install_finished. While another install runs it
// does nothing at all and returns nothing; otherwise it returns what install_finished carried.
boost::asio::awaitable<std::optional<InstallResult>> install(shell::AppHandle app, AppInfo info,
                                                             InstallSettings settings = {});

}  // namespace orbinet
