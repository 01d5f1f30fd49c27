# Project-wide warning flags; CI builds with ORBINET_WERROR so a warning fails the build.
add_library(orbinet_warnings INTERFACE)
target_compile_options(orbinet_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough
  # Designated initializers that leave members at their defaults are the intended style.
  -Wno-missing-field-initializers
  # GCC 12 at -O2/-O3 reports impossible overlaps inside std::string (GCC bug 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<BOOL:${ORBINET_WERROR}>:-Werror>)
