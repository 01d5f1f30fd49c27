# The macos-check build (preset macos-check, a step of `./run test`): the platform layer, the
# launcher's part of it and core, the files a macOS build takes (ORBINET_FOR_MACOS), compiled
# with warnings as errors against the stand-in headers of tools/macos-check, which declare the
# Apple calls they make over the system's own headers and refuse what only glibc offers. Nothing
# is linked: the lists in src/CMakeLists.txt end this build after orbinet_launch.
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

set(ORBINET_MACOS_CHECK_DIR ${PROJECT_SOURCE_DIR}/tools/macos-check)
include_directories(BEFORE SYSTEM ${ORBINET_MACOS_CHECK_DIR}/include)
add_compile_definitions(__APPLE__=1 __MACH__=1)
add_compile_options(-include ${ORBINET_MACOS_CHECK_DIR}/linux_only.h)
add_subdirectory(src)
