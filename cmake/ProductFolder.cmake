# Reads and checks a product folder (docs/PRODUCT.md): app-info.json, app-resource.json, the
# pictures and the catalogue overrides. Anything the installer or its page would trip over later
# stops the configuration here, with the file and the key in the message.
#
# orbinet_read_product(<folder>) sets, in the caller's scope: ORBINET_PRODUCT_NAME,
# ORBINET_APP_ID, ORBINET_INSTALLER_NAME, ORBINET_BUNDLE_ID, ORBINET_INSTALLER_VERSION,
# ORBINET_WINDOW_WIDTH and ORBINET_WINDOW_HEIGHT (the inner size, height - 50), ORBINET_APP_JSON
# (app-info.json's text), ORBINET_PRODUCT_FILES (every file of the folder) and
# ORBINET_PRODUCT_FOLDER (the folder's real path).
include(${CMAKE_CURRENT_LIST_DIR}/ProductLookup.cmake)
set(ORBINET_PAGE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../page)

set(ORBINET_DEFAULT_INSTALLER_VERSION "1.1.3")
set(ORBINET_THEMES blue green orange cyan)

# Stops the configuration naming the file and the key; the rest of the arguments are the reason.
function(_orbinet_product_fail file key)
  string(JOIN "" reason ${ARGN})
  message(FATAL_ERROR "${file}: \"${key}\" ${reason}")
endfunction()

# Parses <file> into <out>; a file that is missing or not a JSON object stops the configuration.
function(_orbinet_read_json out file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: a product folder holds app-info.json and "
                        "app-resource.json (docs/PRODUCT.md)")
  endif()
  file(READ "${file}" text)
  string(JSON type ERROR_VARIABLE bad TYPE "${text}")
  if(bad)
    message(FATAL_ERROR "${file} is not valid JSON: ${bad}")
  endif()
  if(NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "${file} must hold one JSON object, not ${type}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A member of <json> at the given path: <prefix>_TYPE is empty when it is missing.
function(_orbinet_member prefix json)
  string(JSON type ERROR_VARIABLE missing TYPE "${json}" ${ARGN})
  set(value "")
  if(missing)
    set(type "")
  else()
    string(JSON value GET "${json}" ${ARGN})
  endif()
  set(${prefix}_TYPE "${type}" PARENT_SCOPE)
  set(${prefix} "${value}" PARENT_SCOPE)
endfunction()

# An app-info.json text read by the page's lookup rule; <required> TRUE refuses a missing one.
function(_orbinet_info_text out json file key required what)
  orbinet_product_value(v "${json}" "${key}")
  if(NOT v_FOUND OR (v_TYPE STREQUAL "STRING" AND v STREQUAL ""))
    if(required)
      _orbinet_product_fail("${file}" ${key} "is missing: ${what}, a non-empty text at the top "
                                           "level or in \"mac\"")
    endif()
    set(v "")
  elseif(NOT v_TYPE STREQUAL "STRING")
    _orbinet_product_fail("${file}" ${key} "must be a text (${what}), not ${v_TYPE}")
  endif()
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

function(_orbinet_check_address file key value)
  if(NOT value MATCHES "^https?://[^/ \t\r\n]+[^ \t\r\n]*$")
    _orbinet_product_fail("${file}" ${key} "must be an absolute http:// or https:// address, "
                                         "not \"${value}\"")
  endif()
endfunction()

function(_orbinet_check_number file key json)
  _orbinet_member(n "${json}" ${ARGN})
  if(NOT n_TYPE STREQUAL "NUMBER")
    if(n_TYPE STREQUAL "")
      _orbinet_product_fail("${file}" ${key} "is missing: a number")
    endif()
    _orbinet_product_fail("${file}" ${key} "must be a number, not ${n_TYPE}")
  endif()
endfunction()

function(_orbinet_check_app_info file json)
  _orbinet_info_text(name "${json}" "${file}" name TRUE
                     "the product's display name, also its bundle's and data folder's name")
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(name MATCHES "[/\\\\\"]" OR name MATCHES "[${first_control}-${last_control}${delete}]" OR name MATCHES "^\\.\\.?$"
     OR name MATCHES "^[ \t]|[ \t]$")
    _orbinet_product_fail("${file}" name "must be usable as a file name (no / \\ \" or control "
                                       "characters, no leading or trailing space): \"${name}\"")
  endif()
  _orbinet_info_text(app_id "${json}" "${file}" appId TRUE
                     "the product's bundle identifier in reverse domain form such as com.acme.notes")
  if(NOT app_id MATCHES "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$")
    _orbinet_product_fail("${file}" appId "must be a bundle identifier in reverse domain form "
                                        "(letters, digits and -, parts joined by .), not \"${app_id}\"")
  endif()
  _orbinet_info_text(app "${json}" "${file}" app TRUE "the product key sent with every install")
  _orbinet_info_text(brand "${json}" "${file}" brand TRUE "the brand key, in lower case")
  _orbinet_info_text(business "${json}" "${file}" business TRUE "the business category key")
  _orbinet_info_text(feed "${json}" "${file}" feedURL TRUE
                     "the address of the product's latest-mac.yml")
  _orbinet_check_address("${file}" feedURL "${feed}")
  _orbinet_info_text(email "${json}" "${file}" email FALSE "the support contact address")

  orbinet_product_value(trace "${json}" trace)
  if(trace_FOUND AND NOT trace_TYPE STREQUAL "NULL")
    if(NOT trace_TYPE STREQUAL "OBJECT")
      _orbinet_product_fail("${file}" trace "must be an object of tracking addresses, not ${trace_TYPE}")
    endif()
    foreach(stage IN ITEMS download install success error)
      _orbinet_member(address "${trace}" ${stage})
      if(address_TYPE STREQUAL "" OR address_TYPE STREQUAL "NULL"
         OR (address_TYPE STREQUAL "STRING" AND address STREQUAL ""))
        continue()
      endif()
      if(NOT address_TYPE STREQUAL "STRING")
        _orbinet_product_fail("${file}" trace.${stage} "must be a text, not ${address_TYPE}")
      endif()
      _orbinet_check_address("${file}" trace.${stage} "${address}")
    endforeach()
  endif()

  _orbinet_member(win "${json}" win)
  if(NOT win_TYPE STREQUAL "" AND NOT win_TYPE STREQUAL "OBJECT")
    _orbinet_product_fail("${file}" win "must be an object like \"mac\", not ${win_TYPE}")
  endif()

  _orbinet_info_text(version "${json}" "${file}" installerVersion FALSE "the installer's version")
  if(version STREQUAL "")
    set(version ${ORBINET_DEFAULT_INSTALLER_VERSION})
  elseif(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*(-[0-9A-Za-z.]+)?$")
    _orbinet_product_fail("${file}" installerVersion
                          "must be numbers joined by dots, optionally followed by -label "
                          "(e.g. 2.4.0 or 2.4.0-beta.1), not \"${version}\"")
  endif()

  # Silent mode carries the document in a raw string literal.
  string(FIND "${json}" ")orbinet_json\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the text )orbinet_json\" which the build cannot carry")
  endif()

  set(ORBINET_PRODUCT_NAME "${name}" PARENT_SCOPE)
  set(ORBINET_APP_ID "${app_id}" PARENT_SCOPE)
  set(ORBINET_INSTALLER_VERSION "${version}" PARENT_SCOPE)
endfunction()

# The progress bar and its texts need this much of the page below the slides.
set(ORBINET_BELOW_SLIDES 80)

# <page_height>: the window's page area, where the slides and the progress bar must fit.
function(_orbinet_check_slides file json dir page_height)
  _orbinet_member(swiper "${json}" swiper)
  if(swiper_TYPE STREQUAL "" OR swiper_TYPE STREQUAL "NULL")
    return()
  endif()
  if(NOT swiper_TYPE STREQUAL "ARRAY")
    _orbinet_product_fail("${file}" swiper "must be an array of slides, not ${swiper_TYPE}")
  endif()
  string(JSON count LENGTH "${json}" swiper)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    set(at "swiper[${i}]")
    _orbinet_member(slide "${json}" swiper ${i})
    if(NOT slide_TYPE STREQUAL "OBJECT")
      _orbinet_product_fail("${file}" ${at} "must be a slide object, not ${slide_TYPE}")
    endif()
    foreach(key IN ITEMS name image textColor)
      _orbinet_member(v "${slide}" ${key})
      if(NOT v_TYPE STREQUAL "STRING" OR v STREQUAL "")
        _orbinet_product_fail("${file}" ${at}.${key} "is missing: a non-empty text")
      endif()
    endforeach()
    string(JSON slide_name GET "${slide}" name)
    if(NOT slide_name MATCHES "^slideItem[0-9][0-9]$")
      _orbinet_product_fail("${file}" ${at}.name "must be slideItem and two digits, not \"${slide_name}\"")
    endif()
    list(APPEND names ${slide_name})
    foreach(key IN ITEMS fontSize width height)
      _orbinet_check_number("${file}" ${at}.${key} "${slide}" ${key})
    endforeach()
    string(JSON slide_height GET "${slide}" height)
    math(EXPR tallest "${page_height} - ${ORBINET_BELOW_SLIDES}")
    if(slide_height GREATER tallest)
      _orbinet_product_fail("${file}" ${at}.height
                            "is taller than the window can show: at most ${tallest} pixels in a "
                            "window whose page is ${page_height} high (the progress bar needs "
                            "${ORBINET_BELOW_SLIDES} below the slides)")
    endif()
    _orbinet_member(pos "${slide}" pos)
    if(NOT pos_TYPE STREQUAL "OBJECT")
      _orbinet_product_fail("${file}" ${at}.pos "is missing: an object with left, top and right")
    endif()
    foreach(key IN ITEMS left top right)
      _orbinet_check_number("${file}" ${at}.pos.${key} "${pos}" ${key})
    endforeach()
    # The picture comes from the folder's swiper/, else from the demo's slides.
    string(JSON image GET "${slide}" image)
    if(image MATCHES "[/\\\\]" OR image MATCHES "^\\.")
      _orbinet_product_fail("${file}" ${at}.image "must be a plain file name in swiper/, not \"${image}\"")
    endif()
    if(NOT EXISTS "${dir}/swiper/${image}" AND NOT image MATCHES "^slide0[0-3]\\.png$")
      _orbinet_product_fail("${file}" ${at}.image
                            "names ${dir}/swiper/${image}, which does not exist")
    endif()
  endforeach()

  # A slide's text falls back to English, and without an English one the key itself shows.
  foreach(slide_name IN LISTS names)
    _orbinet_member(text "${json}" locale en ${slide_name})
    if(NOT text_TYPE STREQUAL "STRING" OR text STREQUAL "")
      _orbinet_product_fail("${file}" locale.en.${slide_name}
                            "is missing: the English text of a slide, the one every language "
                            "falls back to")
    endif()
  endforeach()
endfunction()

function(_orbinet_check_app_resource file json dir)
  # A misspelt key would silently mean no slides, or the default window.
  string(JSON count LENGTH "${json}")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${json}" ${i})
      if(NOT key MATCHES "^(theme|window|swiper|locale)$")
        message(WARNING "${file}: \"${key}\" is not a key of app-resource.json and is ignored "
                        "(theme, window, swiper, locale)")
      endif()
    endforeach()
  endif()
  _orbinet_member(theme "${json}" theme)
  if(NOT theme_TYPE STREQUAL "" AND NOT theme_TYPE STREQUAL "NULL")
    if(NOT theme_TYPE STREQUAL "STRING")
      _orbinet_product_fail("${file}" theme "must be a text, not ${theme_TYPE}")
    endif()
    if(NOT theme STREQUAL "" AND NOT theme IN_LIST ORBINET_THEMES)
      string(REPLACE ";" ", " themes "${ORBINET_THEMES}")
      _orbinet_product_fail("${file}" theme "must be one of ${themes}, not \"${theme}\"")
    endif()
  endif()

  set(width 588)
  set(height 438)
  _orbinet_member(window "${json}" window)
  if(NOT window_TYPE STREQUAL "")
    if(NOT window_TYPE STREQUAL "OBJECT")
      _orbinet_product_fail("${file}" window "must be an object with width and height, not ${window_TYPE}")
    endif()
    foreach(key IN ITEMS width height)
      _orbinet_member(v "${window}" ${key})
      if(NOT v_TYPE STREQUAL "NUMBER" OR NOT v MATCHES "^[0-9]+$" OR v LESS 100 OR v GREATER 4000)
        _orbinet_product_fail("${file}" window.${key} "must be a whole number of pixels from 100 "
                                                    "to 4000")
      endif()
      set(${key} ${v})
    endforeach()
  endif()

  _orbinet_member(locale "${json}" locale)
  if(NOT locale_TYPE STREQUAL "" AND NOT locale_TYPE STREQUAL "OBJECT")
    _orbinet_product_fail("${file}" locale "must be an object of slide texts by language, not ${locale_TYPE}")
  endif()
  if(locale_TYPE STREQUAL "OBJECT")
    string(JSON count LENGTH "${locale}")
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON code MEMBER "${locale}" ${i})
        _orbinet_member(table "${locale}" ${code})
        if(NOT table_TYPE STREQUAL "OBJECT")
          _orbinet_product_fail("${file}" locale.${code} "must be an object of slide texts, not ${table_TYPE}")
        endif()
      endforeach()
    endif()
  endif()

  math(EXPR height "${height} - 50")
  _orbinet_check_slides("${file}" "${json}" "${dir}" ${height})
  set(ORBINET_WINDOW_WIDTH ${width} PARENT_SCOPE)
  set(ORBINET_WINDOW_HEIGHT ${height} PARENT_SCOPE)
endfunction()

# lang/<code>.json: texts of the built-in catalogue's keys, for languages it has.
function(_orbinet_check_catalogue dir)
  file(GLOB overrides RELATIVE "${dir}/lang" "${dir}/lang/*")
  if(NOT overrides)
    return()
  endif()
  file(READ "${ORBINET_PAGE_SOURCE_DIR}/lang/en.json" english)
  foreach(name IN LISTS overrides)
    set(file "${dir}/lang/${name}")
    string(REGEX REPLACE "\\.json$" "" code "${name}")
    if(NOT name MATCHES "\\.json$" OR NOT EXISTS "${ORBINET_PAGE_SOURCE_DIR}/lang/${name}")
      message(FATAL_ERROR "${file}: the catalogue has no language \"${code}\"; overrides are "
                          "lang/<code>.json for a code of page/lang/ (slide texts of other "
                          "languages go in app-resource.json's \"locale\")")
    endif()
    _orbinet_read_json(table "${file}")
    string(JSON count LENGTH "${table}")
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${table}" ${i})
      _orbinet_member(known "${english}" ${key})
      if(known_TYPE STREQUAL "")
        _orbinet_product_fail("${file}" ${key} "is not a key of the catalogue (see page/lang/en.json)")
      endif()
      _orbinet_member(text "${table}" ${key})
      if(NOT text_TYPE STREQUAL "STRING")
        _orbinet_product_fail("${file}" ${key} "must be a text, not ${text_TYPE}")
      endif()
    endforeach()
  endforeach()
endfunction()

# One Ed25519 public key as the installer takes it, the base64 of its 32 bytes, from <text>: that
# form itself (as `orbinet-feed keygen` prints it) or a PEM public key. <where> names the file or
# setting the text came from.
function(_orbinet_one_feed_key out text where)
  set(raw "[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/]")
  set(raw "(${raw}${raw}${raw}${raw}${raw}${raw}${raw}${raw}${raw}${raw}[A-Za-z0-9+/][A-Za-z0-9+/][AEIMQUYcgkosw048]=)")
  string(STRIP "${text}" text)
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${where} holds a private key: the build takes the public key only "
                        "(what orbinet-feed keygen prints); keep the private key out of the "
                        "product folder and the build")
  endif()
  if(text MATCHES "^-----BEGIN PUBLIC KEY-----(.*)-----END PUBLIC KEY-----$")
    # An Ed25519 key in PEM is a fixed 12-byte header and the key's 32 bytes, so its base64 is
    # the header's 16 characters followed by the key's own.
    string(REGEX REPLACE "[ \t\r\n]" "" body "${CMAKE_MATCH_1}")
    if(body MATCHES "^MCowBQYDK2VwAyEA${raw}$")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  elseif(text MATCHES "^${raw}$")
    set(${out} "${text}" PARENT_SCOPE)
    return()
  endif()
  message(FATAL_ERROR "${where} must hold an Ed25519 public key: the base64 of its 32 bytes "
                      "(44 characters, as orbinet-feed keygen prints it) or a PEM public key, "
                      "not \"${text}\"")
endfunction()

# The keys committed for the tests: anyone can sign with them, so no product may ship them.
set(ORBINET_TEST_FEED_KEYS_DIR "${CMAKE_CURRENT_LIST_DIR}/../tests/data")

# The Ed25519 public keys in <text>, one a line (a PEM key over its lines; blank lines and lines
# starting with # skipped), each as the base64 of its 32 bytes, joined by "\n" as a C++ literal
# writes a line break: while a key is replaced, installers hold the old and the new one. A key
# committed for the tests stops the configuration unless ALLOW_TEST_KEY is given (the tests' own
# builds).
function(orbinet_feed_keys out text where)
  cmake_parse_arguments(PARSE_ARGV 3 arg "ALLOW_TEST_KEY" "" "")
  set(test_keys "")
  if(NOT arg_ALLOW_TEST_KEY)
    file(GLOB test_key_files "${ORBINET_TEST_FEED_KEYS_DIR}/*.test-only.pub")
    foreach(f IN LISTS test_key_files)
      file(READ "${f}" committed)
      string(STRIP "${committed}" committed)
      list(APPEND test_keys "${committed}")
    endforeach()
  endif()
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(keys "")
  set(pem "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(NOT pem STREQUAL "")
      string(APPEND pem "\n${line}")
      if(NOT line MATCHES "^-----END")
        continue()
      endif()
      set(line "${pem}")
      set(pem "")
    elseif(line MATCHES "^-----BEGIN" AND NOT line MATCHES "-----END")
      set(pem "${line}")
      continue()
    endif()
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    _orbinet_one_feed_key(key "${line}" "${where}")
    if(key IN_LIST test_keys)
      message(FATAL_ERROR "${where} holds the feed key committed for the tests (${key}): anyone "
                          "can sign feeds with it. Make the product's own key with orbinet-feed "
                          "keygen (docs/PRODUCT.md)")
    endif()
    list(APPEND keys "${key}")
  endforeach()
  if(NOT pem STREQUAL "")
    _orbinet_one_feed_key(key "${pem}" "${where}")
  endif()
  list(REMOVE_DUPLICATES keys)
  list(JOIN keys "\\n" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(orbinet_read_product dir)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "ORBINET_PRODUCT_DIR: ${dir} is not a folder")
  endif()
  file(REAL_PATH "${dir}" dir)

  set(info_file "${dir}/app-info.json")
  _orbinet_read_json(info "${info_file}")
  _orbinet_check_app_info("${info_file}" "${info}")

  set(resource_file "${dir}/app-resource.json")
  _orbinet_read_json(resource "${resource_file}")
  _orbinet_check_app_resource("${resource_file}" "${resource}" "${dir}")

  _orbinet_check_catalogue("${dir}")
  set(feed_key "")
  if(EXISTS "${dir}/feed-public-key")
    file(READ "${dir}/feed-public-key" key_text)
    orbinet_feed_keys(feed_key "${key_text}" "${dir}/feed-public-key")
  endif()
  if(EXISTS "${dir}/icon.svg" AND EXISTS "${dir}/icon.png")
    message(FATAL_ERROR "${dir}: icon.svg and icon.png both exist; keep one")
  endif()

  # A changed document configures again; a new file anywhere in the folder too.
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE files "${dir}/*")
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*")
    file(GLOB documents "${dir}/lang/*.json")
    if(EXISTS "${dir}/feed-public-key")
      list(APPEND documents "${dir}/feed-public-key")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${info_file}"
                                                                   "${resource_file}" ${documents})
  endif()
  foreach(v IN ITEMS ORBINET_PRODUCT_NAME ORBINET_APP_ID ORBINET_INSTALLER_VERSION
                     ORBINET_WINDOW_WIDTH ORBINET_WINDOW_HEIGHT)
    set(${v} "${${v}}" PARENT_SCOPE)
  endforeach()
  set(ORBINET_INSTALLER_NAME "${ORBINET_PRODUCT_NAME} Installer" PARENT_SCOPE)
  set(ORBINET_BUNDLE_ID "${ORBINET_APP_ID}.installer" PARENT_SCOPE)
  set(ORBINET_APP_JSON "${info}" PARENT_SCOPE)
  set(ORBINET_PRODUCT_FILES "${files}" PARENT_SCOPE)
  set(ORBINET_PRODUCT_FOLDER "${dir}" PARENT_SCOPE)
  set(ORBINET_FEED_PUBLIC_KEY_VALUE "${feed_key}" PARENT_SCOPE)
endfunction()
