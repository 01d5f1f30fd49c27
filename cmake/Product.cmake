# One installer per product folder: the libraries are shared, and what makes an installer a
# given product's (its build settings and its page) is two object libraries linked into it.
include(${CMAKE_CURRENT_LIST_DIR}/ProductFolder.cmake)
set(ORBINET_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(ORBINET_NPM npm REQUIRED)

# Everything of the page's own that its build reads.
file(GLOB_RECURSE ORBINET_PAGE_INPUTS CONFIGURE_DEPENDS
     ${ORBINET_PAGE_SOURCE_DIR}/src/* ${ORBINET_PAGE_SOURCE_DIR}/lang/*
     ${ORBINET_PAGE_SOURCE_DIR}/art/* ${ORBINET_PAGE_SOURCE_DIR}/scripts/*)
foreach(f IN ITEMS index.html trace.html vite.config.ts tsconfig.json package.json)
  list(APPEND ORBINET_PAGE_INPUTS ${ORBINET_PAGE_SOURCE_DIR}/${f})
endforeach()
# Without the npm packages the page's build says what to do (./run setup) instead.
if(EXISTS ${ORBINET_PAGE_SOURCE_DIR}/node_modules/.package-lock.json)
  list(APPEND ORBINET_PAGE_INPUTS ${ORBINET_PAGE_SOURCE_DIR}/node_modules/.package-lock.json)
endif()

function(_orbinet_cxx_text out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# orbinet_add_product(<prefix> <folder> <output dir> [FEED_PUBLIC_KEY <keys>] [ALLOW_TEST_KEY]
#                     [DEVELOPER_OPTIONS]):
# the object libraries <prefix>_settings and <prefix>_page for the product the folder describes;
# the page is built into <output dir>/page with the folder's values and pictures. A non-empty
# FEED_PUBLIC_KEY replaces the folder's feed-public-key; ALLOW_TEST_KEY lets it be a key committed
# for the tests (only the tests' own builds give it); DEVELOPER_OPTIONS keeps the options for tests
# in whatever build.
function(orbinet_add_product prefix folder out)
  cmake_parse_arguments(PARSE_ARGV 3 arg "ALLOW_TEST_KEY;DEVELOPER_OPTIONS" "FEED_PUBLIC_KEY" "")
  orbinet_read_product("${folder}")
  if(NOT "${arg_FEED_PUBLIC_KEY}" STREQUAL "")
    set(allow "")
    if(arg_ALLOW_TEST_KEY)
      set(allow ALLOW_TEST_KEY)
    endif()
    orbinet_feed_keys(ORBINET_FEED_PUBLIC_KEY_VALUE "${arg_FEED_PUBLIC_KEY}" "FEED_PUBLIC_KEY"
                      ${allow})
  endif()
  orbinet_product_servers()
  orbinet_developer_options(developer ${arg_DEVELOPER_OPTIONS})
  set(ORBINET_DEVELOPER_OPTIONS_CXX false)
  if(developer)
    set(ORBINET_DEVELOPER_OPTIONS_CXX true)
  endif()
  foreach(v IN ITEMS PRODUCT_NAME APP_ID INSTALLER_NAME BUNDLE_ID INSTALLER_VERSION
                     CONFIG_SERVER_ORIGIN REPORT_CONFIG_ORIGIN REPORT_SENDER)
    _orbinet_cxx_text(ORBINET_${v}_CXX "${ORBINET_${v}}")
  endforeach()
  configure_file(${ORBINET_CMAKE_DIR}/build_settings.cpp.in "${out}/build_settings.cpp" @ONLY)
  add_library(${prefix}_settings OBJECT "${out}/build_settings.cpp")
  target_link_libraries(${prefix}_settings PRIVATE orbinet_core orbinet_warnings)

  add_custom_command(
    OUTPUT "${out}/page/built.stamp"
    COMMAND ${CMAKE_COMMAND} "-DPAGE=${ORBINET_PAGE_SOURCE_DIR}" "-DPRODUCT=${ORBINET_PRODUCT_FOLDER}"
            "-DOUT=${out}/page" "-DTHEME=${ORBINET_PREVIEW_THEME}" "-DNPM=${ORBINET_NPM}"
            -P ${ORBINET_CMAKE_DIR}/BuildPage.cmake
    DEPENDS ${ORBINET_PAGE_INPUTS} ${ORBINET_PRODUCT_FILES} ${ORBINET_CMAKE_DIR}/BuildPage.cmake
    COMMENT "Building the page of ${ORBINET_PRODUCT_NAME}"
    VERBATIM)
  add_custom_command(
    OUTPUT "${out}/page_files.cpp"
    COMMAND ${CMAKE_COMMAND} "-DDIST=${out}/page/dist" "-DOUT=${out}/page_files.cpp"
            -P ${ORBINET_CMAKE_DIR}/EmbedFiles.cmake
    DEPENDS "${out}/page/built.stamp" ${ORBINET_CMAKE_DIR}/EmbedFiles.cmake
    COMMENT "Embedding the page of ${ORBINET_PRODUCT_NAME}"
    VERBATIM)
  add_library(${prefix}_page OBJECT "${out}/page_files.cpp")
  target_link_libraries(${prefix}_page PRIVATE orbinet_shell orbinet_warnings)
endfunction()
