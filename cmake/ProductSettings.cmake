# The installer's build settings are derived from the product it installs.
set(ORBINET_PRODUCT_NAME "Orbinet Demo" CACHE STRING "Display name of the installed product")
set(ORBINET_APP_ID "com.orbinet.demo" CACHE STRING "Application identifier of the installed product")
set(ORBINET_INSTALLER_VERSION "1.1.3" CACHE STRING "Version of the installer itself")

set(ORBINET_INSTALLER_NAME "${ORBINET_PRODUCT_NAME} Installer")
set(ORBINET_BUNDLE_ID "${ORBINET_APP_ID}.installer")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/orbinet/build_settings.h @ONLY)
