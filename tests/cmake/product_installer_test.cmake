# cmake -DINSTALLER=<program> -DFIXTURE=<product folder> -DPAGE=<its built page>
#       -DDEMO_PICTURES=<the demo's rendered pictures> -DWORK=<dir> -P product_installer_test.cmake
# The installer built from the fixture folder is that product's: its name, version, bundle id
# (the log's folder), the log's name, and a page with the folder's texts and pictures.
set(failures "")
# check(<condition> <what>): the condition is if() code, quotes and all.
macro(check condition what)
  cmake_language(EVAL CODE "if(${condition})\nset(ok TRUE)\nelse()\nset(ok FALSE)\nendif()")
  if(NOT ok)
    list(APPEND failures "${what}")
    message(STATUS "FAILED: ${what}")
  else()
    message(STATUS "ok: ${what}")
  endif()
endmacro()

execute_process(COMMAND ${INSTALLER} --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
check("status EQUAL 0 AND version STREQUAL \"Acme Notes Installer 2.4.0\n\""
      "--version names the product's installer and the folder's version (got: ${version})")

# A silent install against a closed local port fails at once and leaves the log where the
# product's bundle id puts it.
set(home ${WORK}/home)
file(REMOVE_RECURSE ${home})
file(MAKE_DIRECTORY ${home})
set(dead http://127.0.0.1:9)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_STATE_HOME --unset=XDG_DATA_HOME --unset=FEED_URL
          --unset=DISPLAY HOME=${home}
          ${INSTALLER} --silent --feed-url ${dead}/notes/latest-mac.yml --config-origin=${dead}
          --report-origin=${dead} --timeout-ms=2000
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(log "${home}/.local/state/com.acme.notes.installer/Acme Notes Installer.log")
check("status EQUAL 1" "a failed silent install exits 1 (got ${status}: ${err})")
string(FIND "${err}" "Acme Notes Installer: install failed: " named)
string(FIND "${err}" "The installer's log is ${log}\n" pointed)
check("named EQUAL 0 AND pointed GREATER 0" "the failure names the installer and its log (got: ${err})")
check("EXISTS \"${log}\"" "the log is ${log}")
if(EXISTS "${log}")
  file(READ "${log}" lines)
  string(FIND "${lines}" "[orbinet][INFO]" logged)
  check("logged GREATER -1" "the log holds the install's lines")
endif()

# The page: the folder's slide picture and icon, its catalogue override and its values.
file(SHA256 ${FIXTURE}/swiper/notes.png fixture_slide)
file(SHA256 ${PAGE}/swiper/notes.png page_slide)
check("fixture_slide STREQUAL page_slide" "the folder's slide picture is in the page")
check("EXISTS ${PAGE}/swiper/slide01.png" "a slide the folder lacks is the demo's")
# Nothing the product does not show: the demo's other slides, the other themes' pictures.
check("NOT EXISTS ${PAGE}/swiper/slide00.png" "a demo slide the product does not show is left out")
check("EXISTS ${PAGE}/orange/error.png" "the product's theme's pictures are in the page")
foreach(theme IN ITEMS blue green cyan)
  check("NOT EXISTS ${PAGE}/${theme}" "the ${theme} theme's pictures are left out")
endforeach()
file(SHA256 ${PAGE}/icons/icon-256.png icon)
file(SHA256 ${DEMO_PICTURES}/icons/icon-256.png demo_icon)
check("NOT icon STREQUAL demo_icon" "the icon is the folder's")
file(GLOB german ${PAGE}/assets/de-*.js)
file(READ "${german}" german)
string(FIND "${german}" "Noch einmal versuchen" overridden)
string(FIND "${german}" "Wird heruntergeladen" kept)
check("overridden GREATER -1 AND kept GREATER -1" "the German override is merged over the catalogue")
file(GLOB entry ${PAGE}/assets/index-*.js)
file(READ "${entry}" entry)
string(FIND "${entry}" "com.acme.notes" app_id)
check("app_id GREATER -1" "the page carries the folder's appInfo")

list(LENGTH failures count)
if(count GREATER 0)
  message(FATAL_ERROR "${count} checks failed")
endif()
