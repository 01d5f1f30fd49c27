// The install command from its call to its end: one install at a time, the error
// report after a failure, the installed application opened after a success.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "install/app_info.h"
#include "install/install_pipeline.h"
#include "install/observer.h"
#include "report/report.h"

namespace orbinet::install {

// Everything an install takes from the product and the command line, made once in main.
struct InstallSettings {
  std::string version;                  // the installer's, for the report server
  std::optional<std::string> feed_url;  // the --feed-url option
  InstallOptions pipeline;
  report::ReportSettings report;
};

// Runs one install and tells `observer` its end. While another install runs it
// does nothing at all and returns nothing; otherwise it returns what the observer was told.
boost::asio::awaitable<std::optional<InstallResult>> install_one(ObserverHandle observer,
                                                                 AppInfo info,
                                                                 InstallSettings settings = {});

}  // namespace orbinet::install
