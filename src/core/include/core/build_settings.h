// The installer's build settings. They are defined in a file CMake generates from the product
// folder, linked into each installer, so the libraries serve every product unchanged.
#pragma once

#include <string_view>

namespace orbinet::build {

extern const std::string_view kProductName;
extern const std::string_view kAppId;
extern const std::string_view kInstallerName;
extern const std::string_view kBundleId;
extern const std::string_view kVersion;
// The main window's inner size, as the page sets it.
extern const int kWindowWidth;
extern const int kWindowHeight;
// The page's product configuration, for installs without the page (silent mode).
extern const std::string_view kProductConfig;

extern const std::string_view kConfigServerOrigin;
extern const std::string_view kReportConfigOrigin;
extern const std::string_view kReportSender;
// The base64 of the Ed25519 key release feeds must be signed with; empty: feeds are not signed.
extern const std::string_view kFeedPublicKey;
// Whether the options for tests and development (--config-origin, --report-origin, --timeout-ms,
// --quit-delay-ms, --automation) are taken; a product's release build leaves them out.
extern const bool kDeveloperOptions;

}  // namespace orbinet::build
