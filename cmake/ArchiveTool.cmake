# The installer runs the archive tool named `7z` that lies beside its own executable. On Linux
# that is Debian's 7-Zip (`7zz`), copied next to each executable that needs it.
find_program(ORBINET_7ZZ NAMES 7zz REQUIRED)

function(orbinet_place_7z_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORBINET_7ZZ} $<TARGET_FILE_DIR:${target}>/7z
    VERBATIM)
endfunction()
