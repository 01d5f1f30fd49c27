# cmake -DPAGE=<page/> -DPRODUCT=<folder> -DOUT=<dir> -DNPM=<npm> [-DTHEME=<name>] -P BuildPage.cmake
# Builds the page for one product into OUT/dist: quiet unless it fails, then the page's size.
if(NOT EXISTS "${PAGE}/node_modules/.package-lock.json")
  message(FATAL_ERROR "the page's npm packages are missing: run ./run setup (or npm ci in page/)")
endif()
file(REMOVE "${OUT}/built.stamp")
set(ENV{ORBINET_PRODUCT_DIR} "${PRODUCT}")
set(ENV{ORBINET_PAGE_OUT} "${OUT}")
set(ENV{ORBINET_THEME} "${THEME}")
execute_process(COMMAND "${NPM}" run --silent build WORKING_DIRECTORY "${PAGE}"
                OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message("${log}")
  message(FATAL_ERROR "the page did not build for ${PRODUCT}")
endif()
string(REGEX MATCH "page size[^\n]*" size "${log}")
message(STATUS "${size}")
file(TOUCH "${OUT}/built.stamp")
