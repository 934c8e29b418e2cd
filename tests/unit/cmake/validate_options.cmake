# Every build option check with good values (no message) and bad ones (the exact message).
# Run by CTest as `cmake -P`; fails with a list of every case that went wrong.
cmake_minimum_required(VERSION 3.25)
include(${FENMAR_CMAKE_DIR}/FenmarValidate.cmake)

set(failures "")
function(expect check value expected)
  cmake_language(CALL ${check} actual "${value}" ${ARGN})
  if(NOT actual STREQUAL expected)
    set(failures "${failures}\n  ${check}('${value}'): got '${actual}', expected '${expected}'" PARENT_SCOPE)
  endif()
endfunction()

# --- origin
expect(fenmar_check_origin "https://app.fenmar.example" "")
expect(fenmar_check_origin "https://127.0.0.1:47443" "")
expect(fenmar_check_origin "https://[::1]:8443" "")
expect(fenmar_check_origin "https://staging-2.fenmar.example:65535" "")
expect(fenmar_check_origin "http://app.fenmar.example"
  "FENMAR_APP_ORIGIN must use the https scheme: 'http://app.fenmar.example'")
expect(fenmar_check_origin "app.fenmar.example"
  "FENMAR_APP_ORIGIN must use the https scheme: 'app.fenmar.example'")
expect(fenmar_check_origin "https://app.fenmar.example/"
  "FENMAR_APP_ORIGIN must have no path, query or fragment: 'https://app.fenmar.example/'")
expect(fenmar_check_origin "https://app.fenmar.example/app"
  "FENMAR_APP_ORIGIN must have no path, query or fragment: 'https://app.fenmar.example/app'")
expect(fenmar_check_origin "https://app.fenmar.example?x=1"
  "FENMAR_APP_ORIGIN must have no path, query or fragment: 'https://app.fenmar.example?x=1'")
expect(fenmar_check_origin "https://app.fenmar.example#top"
  "FENMAR_APP_ORIGIN must have no path, query or fragment: 'https://app.fenmar.example#top'")
expect(fenmar_check_origin "https://user:pw@app.fenmar.example"
  "FENMAR_APP_ORIGIN must have no user name or password: 'https://user:pw@app.fenmar.example'")
expect(fenmar_check_origin "https://App.Fenmar.example"
  "FENMAR_APP_ORIGIN must be https://host[:port] with a lower-case host name: 'https://App.Fenmar.example'")
expect(fenmar_check_origin "https://"
  "FENMAR_APP_ORIGIN must be https://host[:port] with a lower-case host name: 'https://'")
expect(fenmar_check_origin "https://app..example"
  "FENMAR_APP_ORIGIN must be https://host[:port] with a lower-case host name: 'https://app..example'")
expect(fenmar_check_origin "https://app.fenmar.example:"
  "FENMAR_APP_ORIGIN must be https://host[:port] with a lower-case host name: 'https://app.fenmar.example:'")
expect(fenmar_check_origin "https://app.fenmar.example:443"
  "FENMAR_APP_ORIGIN must leave out the default port 443: 'https://app.fenmar.example:443'")
expect(fenmar_check_origin "https://app.fenmar.example:0"
  "FENMAR_APP_ORIGIN has a port outside 1 to 65535: 'https://app.fenmar.example:0'")
expect(fenmar_check_origin "https://app.fenmar.example:65536"
  "FENMAR_APP_ORIGIN has a port outside 1 to 65535: 'https://app.fenmar.example:65536'")

fenmar_origin_host(host "https://127.0.0.1:47443")
if(NOT host STREQUAL "127.0.0.1")
  string(APPEND failures "\n  fenmar_origin_host: got '${host}'")
endif()
fenmar_origin_host(host "https://[::1]:8443")
if(NOT host STREQUAL "[::1]")
  string(APPEND failures "\n  fenmar_origin_host: got '${host}'")
endif()

# --- updater public key
set(bad_key "FENMAR_UPDATER_PUBKEY does not decode to a minisign public key")
# Keys written by the real minisign (113 bytes once decoded), and the 114-byte form whose comment
# reads "minisign public key: <id>".
expect(fenmar_check_updater_pubkey "${FENMAR_DEFAULT_UPDATER_PUBKEY}" "")
file(READ ${FENMAR_FIXTURES_DIR}/minisign/test.pub.b64 fixture_key)
string(STRIP "${fixture_key}" fixture_key)
expect(fenmar_check_updater_pubkey "${fixture_key}" "")
file(READ ${FENMAR_FIXTURES_DIR}/minisign/test.pub fixture_pub)
string(REGEX MATCH "minisign public key ([0-9A-F]+)" _ "${fixture_pub}")
if(NOT CMAKE_MATCH_1 MATCHES "^[0-9A-F]+$" OR NOT fixture_key MATCHES "^dW50")
  string(APPEND failures "\n  the minisign fixture is not where this test expects it")
endif()
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEU3QkE1M0NGMkJFMTdEODgKUldTSWZlRXJ6MU82NS91ZzRqSGFoYzBIZHVsZkhJMzVLRDRCajFkT2NrZVJMQWtaai9GZnFVUDYK" "")

expect(fenmar_check_updater_pubkey "" "${bad_key}: not base64 (its length 0 is not a positive multiple of 4)")
expect(fenmar_check_updater_pubkey "TO_BE_GENERATED" "${bad_key}: not base64 (its length 15 is not a positive multiple of 4)")
expect(fenmar_check_updater_pubkey "dW50!nVz" "${bad_key}: not base64 (invalid symbol '!' at offset 4)")
expect(fenmar_check_updater_pubkey "dW5=dW50" "${bad_key}: not base64 (invalid symbol '=' at offset 3)")
expect(fenmar_check_updater_pubkey "QR==" "${bad_key}: not base64 (non-zero bits after the last symbol)")
# The bare key line (what `minisign -P` takes) instead of the whole file.
expect(fenmar_check_updater_pubkey "RWSIfeErz1O65/ug4jHahc0HdulfHI35KD4Bj1dOckeRLAkZj/FfqUP6"
  "${bad_key}: byte 136 is not printable text")
# A leading byte 0x01 before the genuine file text.
expect(fenmar_check_updater_pubkey "AXVudHJ1c3RlZCBjb21tZW50OiBtaW5pc2lnbiBwdWJsaWMga2V5IEU3QkE1M0NGMkJFMTdEODgKUldTSWZlRXJ6MU82NS91ZzRqSGFoYzBIZHVsZkhJMzVLRDRCajFkT2NrZVJMQWtaai9GZnFVUDYK"
  "${bad_key}: byte 1 is not printable text")
# Only the comment line.
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTdCQTUzQ0YyQkUxN0Q4OAo="
  "${bad_key}: expected two lines, each ending in a line feed")
# The key line without its final line feed.
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTdCQTUzQ0YyQkUxN0Q4OApSV1NJZmVFcnoxTzY1L3VnNGpIYWhjMEhkdWxmSEkzNUtENEJqMWRPY2tlUkxBa1pqL0ZmcVVQNg=="
  "${bad_key}: expected two lines, each ending in a line feed")
# A third line after the key.
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTdCQTUzQ0YyQkUxN0Q4OApSV1NJZmVFcnoxTzY1L3VnNGpIYWhjMEhkdWxmSEkzNUtENEJqMWRPY2tlUkxBa1pqL0ZmcVVQNgp4Cg=="
  "${bad_key}: expected two lines, each ending in a line feed")
# "untrusted comment: minisign public key" with no key id.
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldTSWZlRXJ6MU82NS91ZzRqSGFoYzBIZHVsZkhJMzVLRDRCajFkT2NrZVJMQWtaai9GZnFVUDYK"
  "${bad_key}: the first line must be an untrusted comment ending in the 16-digit key id")
# Key line cut to 33 bytes.
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTdCQTUzQ0YyQkUxN0Q4OApSV1NJZmVFcnoxTzY1L3VnNGpIYWhjMEhkdWxmSEkzNUtENEJqMWRPY2tlUgo="
  "${bad_key}: the second line must be the base64 of 42 bytes")
# Algorithm tag "ED" instead of "Ed".
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTdCQTUzQ0YyQkUxN0Q4OApSVVNJZmVFcnoxTzY1L3VnNGpIYWhjMEhkdWxmSEkzNUtENEJqMWRPY2tlUkxBa1pqL0ZmcVVQNgo="
  "${bad_key}: the key is not tagged \"Ed\"")
# Comment id 0123456789ABCDEF on the key whose id is E7BA53CF2BE17D88 (bytes 88 7D E1 2B ...).
expect(fenmar_check_updater_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDEyMzQ1Njc4OUFCQ0RFRgpSV1NJZmVFcnoxTzY1L3VnNGpIYWhjMEhkdWxmSEkzNUtENEJqMWRPY2tlUkxBa1pqL0ZmcVVQNgo="
  "${bad_key}: the comment names key id 0123456789ABCDEF but the key's id is E7BA53CF2BE17D88")

# --- identifier, installer kind
expect(fenmar_check_identifier "com.fenmar.desktop" "")
expect(fenmar_check_identifier "com.fenmar"
  "FENMAR_APP_IDENTIFIER must be three dot-separated labels: 'com.fenmar'")
expect(fenmar_check_identifier "com.fenmar.desktop.beta"
  "FENMAR_APP_IDENTIFIER must be three dot-separated labels: 'com.fenmar.desktop.beta'")
expect(fenmar_check_identifier "com.fen mar.desktop"
  "FENMAR_APP_IDENTIFIER must be three dot-separated labels: 'com.fen mar.desktop'")
expect(fenmar_check_installer_kind "" "")
expect(fenmar_check_installer_kind "msi" "")
expect(fenmar_check_installer_kind "nsis" "")
expect(fenmar_check_installer_kind "deb" "")
expect(fenmar_check_installer_kind "rpm" "FENMAR_INSTALLER_KIND must be deb, msi, nsis or empty: 'rpm'")
expect(fenmar_check_installer_kind "MSI" "FENMAR_INSTALLER_KIND must be deb, msi, nsis or empty: 'MSI'")

# --- trusted certificate
file(WRITE ${WORK_DIR}/good.pem "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")
file(WRITE ${WORK_DIR}/bad.pem "not a certificate\n")
expect(fenmar_check_trusted_cert "" "")
expect(fenmar_check_trusted_cert "${WORK_DIR}/good.pem" "")
expect(fenmar_check_trusted_cert "${WORK_DIR}/missing.pem" "FENMAR_TRUSTED_CERT names no file: '${WORK_DIR}/missing.pem'")
expect(fenmar_check_trusted_cert "${WORK_DIR}" "FENMAR_TRUSTED_CERT names no file: '${WORK_DIR}'")
expect(fenmar_check_trusted_cert "${WORK_DIR}/bad.pem" "FENMAR_TRUSTED_CERT holds no PEM certificate: '${WORK_DIR}/bad.pem'")

# --- scenario pages never in a release
expect(fenmar_check_test_pages ON "" Debug)
expect(fenmar_check_test_pages ON "" RelWithDebInfo)
expect(fenmar_check_test_pages OFF "" Release)
expect(fenmar_check_test_pages ON "FENMAR_TEST_PAGES must be OFF in a Release build" Release)
expect(fenmar_check_test_pages ON "FENMAR_TEST_PAGES must be OFF in a Release build" release)

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "build option checks went wrong:${failures}")
endif()
message(STATUS "all build option checks passed")
