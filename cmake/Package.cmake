# Install rules and CPack settings for the two packages `./run package` makes:
#   - a .deb: the installer in /opt/<installer name>/ with its window module and a `7z` link to
#     Debian's 7-Zip beside it, a menu entry and its icons, the copyright file and changelog;
#   - a .tar.gz: the installer, the window module and the `7z` it runs beside it, and a README.
# The installer loads its window module only from beside its own executable.
# Everything is named from the product values ProductSettings.cmake read, so a product build
# packages under its own names.

# Debian package names are lower case letters, digits and + - . and begin with a letter or digit.
string(TOLOWER "${ORBINET_INSTALLER_NAME}" ORBINET_PACKAGE_NAME)
string(REGEX REPLACE "[^a-z0-9+.]+" "-" ORBINET_PACKAGE_NAME "${ORBINET_PACKAGE_NAME}")
string(REGEX REPLACE "^[^a-z0-9]+" "" ORBINET_PACKAGE_NAME "${ORBINET_PACKAGE_NAME}")
string(REGEX REPLACE "[^a-z0-9]+$" "" ORBINET_PACKAGE_NAME "${ORBINET_PACKAGE_NAME}")
string(LENGTH "${ORBINET_PACKAGE_NAME}" name_length)
if(name_length LESS 2)
  message(FATAL_ERROR "\"${ORBINET_INSTALLER_NAME}\" gives no usable Debian package name: the "
                      "product name needs at least two letters or digits")
endif()

# A slash in the product name must not open a second directory level.
string(REPLACE "/" "-" install_dir_name "${ORBINET_INSTALLER_NAME}")
set(ORBINET_PACKAGE_APP_DIR "opt/${install_dir_name}")
# The installer users run carries the product's name (acme-notes-installer); the program behind it
# keeps its own, which the launcher looks for beside itself.
set(installer_path "/${ORBINET_PACKAGE_APP_DIR}/${ORBINET_PACKAGE_NAME}")

orbinet_product_value(email "${ORBINET_APP_JSON}" email)
if(NOT email_FOUND OR NOT email_TYPE STREQUAL "STRING" OR NOT email MATCHES "^[^<> ]+@[^<> ]+$")
  message(WARNING "The product configuration has no usable \"email\"; the .deb names "
                  "${ORBINET_REPORT_SENDER} as its maintainer")
  set(email "${ORBINET_REPORT_SENDER}")
endif()
set(ORBINET_PACKAGE_MAINTAINER "${ORBINET_PRODUCT_NAME} <${email}>")

set(package_files ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${package_files})
# Honours SOURCE_DATE_EPOCH, so a reproducible build dates its changelog as asked.
string(TIMESTAMP ORBINET_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP ORBINET_PACKAGE_YEAR "%Y" UTC)

# The menu entry quotes the path (it has spaces): inside quotes \ " ` $ take a backslash, then the
# desktop-entry string rules double every backslash, and % is doubled for the field-code rules.
set(exec "${installer_path}")
string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(ORBINET_PACKAGE_EXEC "\"${exec}\"")
set(desktop_file ${package_files}/${ORBINET_BUNDLE_ID}.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/installer.desktop.in ${desktop_file} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/README.txt.in ${package_files}/README.txt @ONLY)
# The product's own terms: its folder's Debian copyright file as it is, else its LICENSE as the
# license text, else "all rights reserved".
if(EXISTS "${ORBINET_PRODUCT_FOLDER}/copyright")
  configure_file("${ORBINET_PRODUCT_FOLDER}/copyright" ${package_files}/copyright COPYONLY)
elseif(EXISTS "${ORBINET_PRODUCT_FOLDER}/LICENSE")
  file(READ "${ORBINET_PRODUCT_FOLDER}/LICENSE" license_text)
  string(STRIP "${license_text}" license_text)
  # The copyright format's continuation lines: one space in front, an empty line as " .".
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text "${license_text}")
  set(ORBINET_PACKAGE_LICENSE "${ORBINET_PRODUCT_NAME} license\n ${license_text}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright-license.in ${package_files}/copyright
                 @ONLY)
else()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright.in ${package_files}/copyright @ONLY)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${package_files}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/lintian-overrides.in
               ${package_files}/lintian-overrides @ONLY)
# Debian wants the changelog compressed at the highest level, without a name or time stamp.
find_program(ORBINET_GZIP gzip REQUIRED)
execute_process(COMMAND ${ORBINET_GZIP} -9nc ${package_files}/changelog
                OUTPUT_FILE ${package_files}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
# Debian's 7-Zip, which the .deb depends on, under the name the installer runs.
file(CREATE_LINK /usr/bin/7zz ${package_files}/7z SYMBOLIC)

# The installer's icon: the product folder's (it must have one); the PNGs are the ones the page
# build renders from it.
set(icon_svg "")
if(EXISTS "${ORBINET_PRODUCT_FOLDER}/icon.svg")
  # The file itself, not a link to it (the demo's is one), goes into the packages.
  file(REAL_PATH "${ORBINET_PRODUCT_FOLDER}/icon.svg" icon_svg)
endif()
set(ORBINET_PACKAGE_ICON_SVG "${icon_svg}")
set(ORBINET_PACKAGE_ICON_DIR ${CMAKE_BINARY_DIR}/product/page/dist/icons)

# The shipped program is built as Debian builds its own: buffer functions checked where the
# compiler knows the sizes, the global offset table read-only once the program is loaded.
get_property(shipped_targets DIRECTORY ${CMAKE_SOURCE_DIR}/src PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS shipped_targets)
  target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endforeach()
target_link_options(orbinet-installer PRIVATE LINKER:-z,relro LINKER:-z,now)
target_link_options(orbinet-installer-engine PRIVATE LINKER:-z,relro LINKER:-z,now)
target_link_options(orbinet_window PRIVATE LINKER:-z,relro)
# A shared object is read, not run.
set(module_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The launcher installed (and stripped) as a target, then given the product's name: install
# rules cannot rename a target, and a renamed copy would not be stripped.
function(orbinet_install_launcher_as dir component)
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}\")
    file(RENAME \"\${dir}/$<TARGET_FILE_NAME:orbinet-installer>\" \"\${dir}/${ORBINET_PACKAGE_NAME}\")
  " COMPONENT ${component})
endfunction()

# The .deb's files: component `deb`.
set(doc_dir usr/share/doc/${ORBINET_PACKAGE_NAME})
set(icon_dir usr/share/icons/hicolor)
install(TARGETS orbinet-installer orbinet-installer-engine orbinet-proxy-helper RUNTIME
        DESTINATION "${ORBINET_PACKAGE_APP_DIR}" COMPONENT deb)
orbinet_install_launcher_as("${ORBINET_PACKAGE_APP_DIR}" deb)
install(TARGETS orbinet_window LIBRARY DESTINATION "${ORBINET_PACKAGE_APP_DIR}" COMPONENT deb
        PERMISSIONS ${module_permissions})
install(FILES ${package_files}/7z DESTINATION "${ORBINET_PACKAGE_APP_DIR}" COMPONENT deb)
install(FILES ${desktop_file} DESTINATION usr/share/applications COMPONENT deb)
if(ORBINET_PACKAGE_ICON_SVG)
  install(FILES ${ORBINET_PACKAGE_ICON_SVG} DESTINATION ${icon_dir}/scalable/apps
          RENAME ${ORBINET_PACKAGE_NAME}.svg COMPONENT deb)
endif()
foreach(size 48 256)
  install(FILES ${ORBINET_PACKAGE_ICON_DIR}/icon-${size}.png DESTINATION ${icon_dir}/${size}x${size}/apps
          RENAME ${ORBINET_PACKAGE_NAME}.png COMPONENT deb)
endforeach()
install(FILES ${package_files}/copyright ${package_files}/changelog.gz ${package_files}/README.txt
        DESTINATION ${doc_dir} COMPONENT deb)
install(FILES ${package_files}/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME ${ORBINET_PACKAGE_NAME} COMPONENT deb)

# The .tar.gz's files: component `tarball`, the 7-Zip binary itself beside the installer.
file(REAL_PATH ${ORBINET_7ZZ} seven_zip)
install(TARGETS orbinet-installer orbinet-installer-engine orbinet-proxy-helper RUNTIME
        DESTINATION . COMPONENT tarball)
orbinet_install_launcher_as(. tarball)
install(TARGETS orbinet_window LIBRARY DESTINATION . COMPONENT tarball
        PERMISSIONS ${module_permissions})
install(PROGRAMS ${seven_zip} DESTINATION . RENAME 7z COMPONENT tarball)
install(FILES ${package_files}/README.txt DESTINATION . COMPONENT tarball)
if(EXISTS "${ORBINET_PRODUCT_FOLDER}/LICENSE")
  install(FILES "${ORBINET_PRODUCT_FOLDER}/LICENSE" DESTINATION . RENAME LICENSE.txt
          COMPONENT tarball)
endif()
if(EXISTS /usr/share/doc/7zip/copyright)
  install(FILES /usr/share/doc/7zip/copyright DESTINATION . RENAME 7z-copyright.txt
          COMPONENT tarball)
endif()

set(CPACK_PACKAGE_NAME ${ORBINET_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ORBINET_INSTALLER_VERSION})
set(CPACK_PACKAGE_VENDOR "${ORBINET_PRODUCT_NAME}")
set(CPACK_PACKAGE_CONTACT "${ORBINET_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network installer for ${ORBINET_PRODUCT_NAME}")
# Debian shows the description as written, so its paragraphs are wrapped at 79 characters here,
# whatever the length of the product's name; a line with a lone "." separates them.
function(orbinet_wrap out width)
  set(lines "")
  foreach(paragraph IN LISTS ARGN)
    if(lines)
      string(APPEND lines ".\n")
    endif()
    string(REPLACE " " ";" words "${paragraph}")
    set(line "")
    foreach(word IN LISTS words)
      string(LENGTH "${line} ${word}" length)
      if(line AND length GREATER width)
        string(APPEND lines "${line}\n")
        set(line "${word}")
      elseif(line)
        string(APPEND line " ${word}")
      else()
        set(line "${word}")
      endif()
    endforeach()
    string(APPEND lines "${line}\n")
  endforeach()
  string(STRIP "${lines}" lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
orbinet_wrap(CPACK_PACKAGE_DESCRIPTION 79
  "${ORBINET_INSTALLER_NAME} downloads the current release of ${ORBINET_PRODUCT_NAME} from its \
publisher's update server, every component at once in resumable parts, checks each file against \
the digest the release feed publishes, unpacks it and places the application in the user's \
~/Applications."
  "It shows its progress and the product's slides in a small window, or on the terminal with \
--silent. Each user who runs it gets an installation of their own.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME ${ORBINET_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORBINET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The installer unpacks with the 7-Zip its `7z` link names; pkexec asks for the administrator
# only when an old application cannot be removed otherwise, and xdg-open opens an application
# without its own launcher. glib-networking's resolver and the desktop's settings schema give
# the proxy the desktop is set to; its PAC runner evaluates a proxy auto-configuration file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS 7zip)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, glib-networking, gsettings-desktop-schemas, glib-networking-services")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS pkexec)
# The tarball's name, and the folder it unpacks into.
set(CPACK_PACKAGE_FILE_NAME
    "${ORBINET_PACKAGE_NAME}-${ORBINET_INSTALLER_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

# Each generator takes its own component of the install rules.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package/PerGenerator.cmake)
include(CPack)
