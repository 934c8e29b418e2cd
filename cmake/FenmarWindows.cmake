# The Windows build (cmake/windows-toolchain.cmake): the outside libraries as imported targets
# from FENMAR_WINDOWS_DEPS (built by scripts/windows-deps), Debian's mingw zlib, the
# header-only libraries through a staging folder, and GoogleTest from its Debian sources.
if(NOT FENMAR_WINDOWS_DEPS OR NOT EXISTS ${FENMAR_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "FENMAR_WINDOWS_DEPS must name the prefix that scripts/windows-deps built")
endif()
# Microsoft's WebView2 SDK: its headers, and the x64 WebView2Loader.dll that the installers carry.
set(FENMAR_WEBVIEW2_SDK "" CACHE PATH "The WebView2 SDK that scripts/windows-deps --webview2-sdk unpacked")
if(NOT EXISTS ${FENMAR_WEBVIEW2_SDK}/include/WebView2.h OR NOT EXISTS ${FENMAR_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "FENMAR_WEBVIEW2_SDK must name the folder that scripts/windows-deps --webview2-sdk printed")
endif()
set(FENMAR_WEBVIEW2_SDK_LOADER ${FENMAR_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
# The loader's SHA-256 as pinned beside the package's (the installers carry no other loader).
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/windows-deps.d/webview2-sdk FENMAR_WEBVIEW2_SDK_LOADER_SHA256
     REGEX "^loader_sha256=")
string(REPLACE "loader_sha256=" "" FENMAR_WEBVIEW2_SDK_LOADER_SHA256 "${FENMAR_WEBVIEW2_SDK_LOADER_SHA256}")
file(SHA256 ${FENMAR_WEBVIEW2_SDK_LOADER} loader_sha256)
if(NOT loader_sha256 STREQUAL FENMAR_WEBVIEW2_SDK_LOADER_SHA256)
  message(FATAL_ERROR "${FENMAR_WEBVIEW2_SDK_LOADER} is not the loader of the pinned WebView2 SDK "
                      "(scripts/windows-deps.d/webview2-sdk): fetch it again with scripts/windows-deps")
endif()
# The SDK's headers as system headers (our warnings are not theirs to pass), and the folder of
# the few-line shim that mingw-w64 needs beside them (host/win32/webview2/include/).
add_library(fenmar::webview2_sdk INTERFACE IMPORTED)
set_target_properties(fenmar::webview2_sdk PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${FENMAR_WEBVIEW2_SDK}/include;${PROJECT_SOURCE_DIR}/host/win32/webview2/include"
  INTERFACE_INCLUDE_DIRECTORIES "${FENMAR_WEBVIEW2_SDK}/include;${PROJECT_SOURCE_DIR}/host/win32/webview2/include")
find_package(Threads REQUIRED)
set(deps ${FENMAR_WINDOWS_DEPS})
set(mingw /usr/x86_64-w64-mingw32)

# nlohmann-json and fmt are header-only here. Their Debian headers sit in /usr/include, which
# must not become a system folder of a mingw build (it would shadow the Windows C library), so
# only these two folders are copied into a staging folder.
set(staging ${CMAKE_BINARY_DIR}/staging/include)
foreach(dir nlohmann fmt)
  if(NOT EXISTS ${staging}/${dir})
    file(COPY /usr/include/${dir} DESTINATION ${staging})
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${staging}
  INTERFACE_INCLUDE_DIRECTORIES ${staging})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staging}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# fenmar_windows_library(<name> <archive> [DEFINES ...] [LIBS ...])
function(fenmar_windows_library name archive)
  cmake_parse_arguments(L "" "" "DEFINES;LIBS" ${ARGN})
  add_library(${name} STATIC IMPORTED)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${L_LIBS}")
endfunction()
fenmar_windows_library(PkgConfig::SODIUM ${deps}/lib/libsodium.a DEFINES SODIUM_STATIC LIBS advapi32)
fenmar_windows_library(PkgConfig::PCRE2 ${deps}/lib/libpcre2-8.a DEFINES PCRE2_STATIC)
fenmar_windows_library(fenmar_mingw_zlib ${mingw}/lib/libz.a)
fenmar_windows_library(PkgConfig::LIBZIP ${deps}/lib/libzip.a DEFINES ZIP_STATIC LIBS fenmar_mingw_zlib bcrypt advapi32)
fenmar_windows_library(PkgConfig::BROTLIDEC ${deps}/lib/libbrotlidec.a)
fenmar_windows_library(PkgConfig::CURL ${deps}/lib/libcurl.a DEFINES CURL_STATICLIB
  LIBS ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)

# GoogleTest and GoogleMock, built here from Debian's sources.
if(FENMAR_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS -w)
  endforeach()
endif()

# fenmar_add_unit_test(NAME SOURCES ... LIBS ...): as on Linux; the test program runs under
# Wine (the emulator), so its cases are listed when the tests run, not when it is built.
function(fenmar_add_unit_test name)
  if(NOT FENMAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # fmt and nlohmann-json are found in /usr/include on Linux; here they come from staging.
  target_link_libraries(${name} PRIVATE ${T_LIBS} fmt::fmt nlohmann_json::nlohmann_json GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    FENMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FENMAR_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name} PROPERTIES LABELS "unit;windows" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
endfunction()
function(fenmar_add_fuzzer)
endfunction()
