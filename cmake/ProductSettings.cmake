# The installer's build settings come from the product configuration the page carries, read by
# the page's own lookup rule.
include(${CMAKE_CURRENT_LIST_DIR}/ProductLookup.cmake)
set(ORBINET_PRODUCT_CONFIG ${CMAKE_SOURCE_DIR}/page/config/app-info.json)
set(ORBINET_RESOURCE_CONFIG ${CMAKE_SOURCE_DIR}/page/config/app-resource.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBINET_PRODUCT_CONFIG}
                                                               ${ORBINET_RESOURCE_CONFIG})
file(READ ${ORBINET_PRODUCT_CONFIG} ORBINET_APP_JSON)
orbinet_product_text(ORBINET_PRODUCT_NAME "${ORBINET_APP_JSON}" name)
orbinet_product_text(ORBINET_APP_ID "${ORBINET_APP_JSON}" appId)

# The window opens at the size the page will ask for (width x (height - 50)), so it never jumps.
file(READ ${ORBINET_RESOURCE_CONFIG} ORBINET_RESOURCE_JSON)
string(JSON ORBINET_WINDOW_WIDTH ERROR_VARIABLE no_width GET "${ORBINET_RESOURCE_JSON}" window width)
string(JSON ORBINET_WINDOW_HEIGHT ERROR_VARIABLE no_height GET "${ORBINET_RESOURCE_JSON}" window height)
if(no_width OR no_height OR NOT ORBINET_WINDOW_WIDTH MATCHES "^[0-9]+$"
   OR NOT ORBINET_WINDOW_HEIGHT MATCHES "^[0-9]+$" OR ORBINET_WINDOW_HEIGHT LESS_EQUAL 50)
  set(ORBINET_WINDOW_WIDTH 588)
  set(ORBINET_WINDOW_HEIGHT 438)
endif()
math(EXPR ORBINET_WINDOW_HEIGHT "${ORBINET_WINDOW_HEIGHT} - 50")
set(ORBINET_INSTALLER_VERSION "1.1.3")

set(ORBINET_INSTALLER_NAME "${ORBINET_PRODUCT_NAME} Installer")
set(ORBINET_BUNDLE_ID "${ORBINET_APP_ID}.installer")

# Servers the installer talks to besides the product's own feed. A product build sets its own;
# the defaults are the demo server on this machine (`./run demo`), like the demo product's
# addresses, so an unconfigured build never reaches another host, not even a name server.
set(ORBINET_CONFIG_SERVER_ORIGIN "http://127.0.0.1:8777" CACHE STRING
    "Origin of the configuration server that serves the fallback release feed")
set(ORBINET_REPORT_CONFIG_ORIGIN "http://127.0.0.1:8777" CACHE STRING
    "Origin of the server that tells where error reports go")
set(ORBINET_REPORT_SENDER "installer@orbinet.invalid" CACHE STRING
    "Placeholder sender address written into error reports")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/orbinet/build_settings.h @ONLY)
