# cmake -DSOURCE=<source dir> -DFIXTURE=<product folder> -DWORK=<dir> -P developer_options_test.cmake
# A product configured as the README says (the release preset and ORBINET_PRODUCT_DIR), and in
# each other way that once brought them, gets an installer without the developer options; only
# ORBINET_DEVELOPER_OPTIONS=ON in so many words keeps them, and the release preset drops them
# again from a build folder that once had them.
set(failures 0)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
# case(<what> <expected kDeveloperOptions> <extra arguments>...), in order: one build folder.
macro(case what expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset release -B ${build}
                          -DORBINET_PRODUCT_DIR=${FIXTURE} ${ARGN}
                  WORKING_DIRECTORY ${SOURCE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(got "none")
  if(EXISTS ${build}/product/build_settings.cpp)
    file(READ ${build}/product/build_settings.cpp settings)
    if(settings MATCHES "const bool kDeveloperOptions = ([a-z]+);")
      set(got ${CMAKE_MATCH_1})
    endif()
  endif()
  if(NOT status EQUAL 0 OR NOT got STREQUAL "${expected}")
    message(STATUS "FAILED: ${what}: status ${status}, ${got}, expected ${expected}:\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "ok: ${what}: ${expected}")
  endif()
endmacro()

case("the README's way" false)
case("with the tests" false -DORBINET_BUILD_TESTS=ON)
case("a debug build" false -DCMAKE_BUILD_TYPE=Debug)
case("the demo product" false -DORBINET_PRODUCT_DIR=${SOURCE}/page/config)
case("ORBINET_DEVELOPER_OPTIONS=ON" true -DORBINET_DEVELOPER_OPTIONS=ON)
case("the README's way again, in that folder" false)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} way(s) of building a product kept the developer options")
endif()
