# The product this build installs: one folder (docs/PRODUCT.md), the demo product by default.
# It is read and checked here, before anything else is configured, so a bad folder stops the
# configuration at once with the file and the key.
set(ORBINET_PRODUCT_DIR "${CMAKE_SOURCE_DIR}/page/config" CACHE PATH
    "Folder that describes the product the installer installs (docs/PRODUCT.md)")
set(ORBINET_PREVIEW_THEME "" CACHE STRING
    "Build the page in this theme instead of the product's (previews, screenshots)")
set_property(CACHE ORBINET_PREVIEW_THEME PROPERTY STRINGS "" blue green orange cyan)
include(${CMAKE_CURRENT_LIST_DIR}/ProductFolder.cmake)
if(NOT ORBINET_PREVIEW_THEME STREQUAL "" AND NOT ORBINET_PREVIEW_THEME IN_LIST ORBINET_THEMES)
  string(REPLACE ";" ", " themes "${ORBINET_THEMES}")
  message(FATAL_ERROR "ORBINET_PREVIEW_THEME must be empty or one of ${themes}, "
                      "not \"${ORBINET_PREVIEW_THEME}\"")
endif()
orbinet_read_product("${ORBINET_PRODUCT_DIR}")
# Every feed the installer reads must be signed by one of these keys: a product folder's
# `feed-public-key` gives them, this setting replaces it (a release pipeline that keeps the keys
# elsewhere).
set(ORBINET_FEED_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public keys feeds must be signed with, base64 or PEM, one a line (empty: the product folder's)")
if(NOT "${ORBINET_FEED_PUBLIC_KEY}" STREQUAL "")
  orbinet_feed_keys(ORBINET_FEED_PUBLIC_KEY_VALUE "${ORBINET_FEED_PUBLIC_KEY}"
                    "ORBINET_FEED_PUBLIC_KEY")
endif()
if("${ORBINET_FEED_PUBLIC_KEY_VALUE}" STREQUAL "")
  message(STATUS "Feed signatures: not checked (no feed key)")
else()
  string(REPLACE "\\n" ", " keys "${ORBINET_FEED_PUBLIC_KEY_VALUE}")
  message(STATUS "Feed signatures: required, keys ${keys}")
endif()
message(STATUS "Product: ${ORBINET_PRODUCT_NAME} (${ORBINET_APP_ID}), installer "
               "${ORBINET_INSTALLER_VERSION}, from ${ORBINET_PRODUCT_FOLDER}")

# Servers the installer talks to besides the product's own feed. A product build sets its own;
# the defaults are the demo server on this machine (`./run demo`), like the demo product's
# addresses, so an unconfigured build never reaches another host, not even a name server.
set(ORBINET_CONFIG_SERVER_ORIGIN "" CACHE STRING
    "Origin of the configuration server that serves the fallback release feed (empty: the product folder's servers.json, else the demo server)")
set(ORBINET_REPORT_CONFIG_ORIGIN "" CACHE STRING
    "Origin of the server that tells where error reports go (empty: servers.json, else the demo server)")
set(ORBINET_REPORT_SENDER "" CACHE STRING
    "Sender address written into error reports (empty: servers.json, else a placeholder)")
orbinet_product_servers()
# The options for tests and development: an installer has them only when its build says ON in so
# many words (the test and bench presets do). Neither the tests, nor a debug build, nor the
# demo product brings them: an installer built for users never takes another server's address
# or lets WebDriver script its window.
option(ORBINET_DEVELOPER_OPTIONS
       "Take --config-origin, --report-origin, --timeout-ms, --quit-delay-ms and --automation (never in a package)"
       OFF)
