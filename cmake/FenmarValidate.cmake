# Validation of the build options; see FenmarOptions.cmake.
# The release key: public half of a key made once with `minisign -G`; its secret key is kept
# outside this repository.
set(FENMAR_DEFAULT_UPDATER_PUBKEY "TO_BE_GENERATED")

function(fenmar_validate_origin origin)
  if(NOT origin MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "FENMAR_APP_ORIGIN must be https://host[:port] with no path, query or fragment: '${origin}'")
  endif()
endfunction()

function(fenmar_validate_options)
  fenmar_validate_origin("${FENMAR_APP_ORIGIN}")
  if(NOT FENMAR_APP_IDENTIFIER MATCHES "^[A-Za-z0-9-]+\\.[A-Za-z0-9-]+\\.[A-Za-z0-9-]+$")
    message(FATAL_ERROR "FENMAR_APP_IDENTIFIER must be three dot-separated labels: '${FENMAR_APP_IDENTIFIER}'")
  endif()
  if(NOT FENMAR_INSTALLER_KIND MATCHES "^(msi|nsis|)$")
    message(FATAL_ERROR "FENMAR_INSTALLER_KIND must be msi, nsis or empty: '${FENMAR_INSTALLER_KIND}'")
  endif()
  if(FENMAR_TRUSTED_CERT AND NOT EXISTS "${FENMAR_TRUSTED_CERT}")
    message(FATAL_ERROR "FENMAR_TRUSTED_CERT names no file: '${FENMAR_TRUSTED_CERT}'")
  endif()
endfunction()
