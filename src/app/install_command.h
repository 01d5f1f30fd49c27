// The install command from its call to install_finished: one install at a time, the error
// report after a failure, the installed application opened after a success.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/app_info.h"
#include "app/install_pipeline.h"
#include "app/install_state.h"
#include "report/report.h"
#include "shell/shell.h"

namespace orbinet {

struct InstallSettings {
  InstallOptions pipeline = default_install_options();
  report::ReportSettings report = report::default_report_settings();
};

// Runs one install and announces its end with install_finished. While another install runs it
// does nothing at all and returns nothing; otherwise it returns what install_finished carried.
boost::asio::awaitable<std::optional<InstallResult>> install(shell::AppHandle app, AppInfo info,
                                                             InstallSettings settings = {});

}  // namespace orbinet
