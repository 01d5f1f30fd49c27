# The installer's build settings come from the product configuration the page carries.
set(ORBINET_PRODUCT_CONFIG ${CMAKE_SOURCE_DIR}/page/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBINET_PRODUCT_CONFIG})
file(READ ${ORBINET_PRODUCT_CONFIG} ORBINET_APP_JSON)
string(JSON ORBINET_PRODUCT_NAME GET "${ORBINET_APP_JSON}" name)
string(JSON ORBINET_APP_ID GET "${ORBINET_APP_JSON}" appId)
set(ORBINET_INSTALLER_VERSION "1.1.3")

set(ORBINET_INSTALLER_NAME "${ORBINET_PRODUCT_NAME} Installer")
set(ORBINET_BUNDLE_ID "${ORBINET_APP_ID}.installer")

# Servers the installer talks to besides the product's own feed. A product build sets its own;
# the defaults cannot resolve, so an unconfigured build never reaches anybody's server.
set(ORBINET_CONFIG_SERVER_ORIGIN "https://config.orbinet.invalid" CACHE STRING
    "Origin of the configuration server that serves the fallback release feed")
set(ORBINET_REPORT_CONFIG_ORIGIN "https://bugreport.orbinet.invalid" CACHE STRING
    "Origin of the server that tells where error reports go")
set(ORBINET_REPORT_SENDER "installer@orbinet.invalid" CACHE STRING
    "Placeholder sender address written into error reports")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/orbinet/build_settings.h @ONLY)
