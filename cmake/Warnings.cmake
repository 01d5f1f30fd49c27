# Project-wide warning flags; CI builds with ORBINET_WERROR so a warning fails the build.
add_library(orbinet_warnings INTERFACE)
target_compile_options(orbinet_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${ORBINET_WERROR}>:-Werror>)
