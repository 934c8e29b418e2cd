# Build options: chosen when the build is configured, compiled into the configuration record,
# never read at run time. fenmar_validate_options() is also run on its own by a test
# (tests/unit/cmake) so that the rejections below stay covered.
include(${CMAKE_CURRENT_LIST_DIR}/FenmarValidate.cmake)

set(FENMAR_APP_ORIGIN "https://app.fenmar.example" CACHE STRING
    "Application origin: https, a host and optionally a port, no path")
set(FENMAR_APP_IDENTIFIER "com.fenmar.desktop" CACHE STRING
    "Reverse-domain application identifier (three labels)")
set(FENMAR_UPDATER_PUBKEY "${FENMAR_DEFAULT_UPDATER_PUBKEY}" CACHE STRING
    "Updater public key: minisign public key file, base64")
# On Linux the program is packaged as a .deb (packaging/) and its updates are .deb files too; on
# Windows the packaged build is an MSI (an NSIS build says nsis).
set(default_installer_kind "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(default_installer_kind deb)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(default_installer_kind msi)
endif()
set(FENMAR_INSTALLER_KIND "${default_installer_kind}" CACHE STRING "Installer kind of the package: deb, msi, nsis or empty")
set_property(CACHE FENMAR_INSTALLER_KIND PROPERTY STRINGS deb msi nsis "")
set(FENMAR_TRUSTED_CERT "" CACHE FILEPATH
    "Optional PEM certificate trusted for the origin host besides the system store")

fenmar_validate_options()
