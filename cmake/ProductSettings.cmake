# The installer's build settings come from the product configuration the page carries.
set(ORBINET_PRODUCT_CONFIG ${CMAKE_SOURCE_DIR}/page/config/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBINET_PRODUCT_CONFIG})
file(READ ${ORBINET_PRODUCT_CONFIG} ORBINET_APP_JSON)
string(JSON ORBINET_PRODUCT_NAME GET "${ORBINET_APP_JSON}" name)
string(JSON ORBINET_APP_ID GET "${ORBINET_APP_JSON}" appId)
set(ORBINET_INSTALLER_VERSION "1.1.3")

set(ORBINET_INSTALLER_NAME "${ORBINET_PRODUCT_NAME} Installer")
set(ORBINET_BUNDLE_ID "${ORBINET_APP_ID}.installer")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/orbinet/build_settings.h @ONLY)
