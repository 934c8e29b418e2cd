#!/usr/bin/env bash
# The installers of this build (build-windows/installers/, made by the test windows.installers.build)
# installed into the Wine session's prefix and uninstalled again, each the way a user or an
# administrator runs it without questions: the package with msiexec /i ... /qn and /x ... /qn, the
# setup program with /S and its Uninstall.exe /S. After the install: the program byte for byte,
# the Start-menu shortcut to it, the URL scheme's keys (and for the setup its uninstaller and the
# entry in the list of installed programs); after the uninstall none of it. Each installs the
# program built for it and Microsoft's WebView2 loader, byte for byte. The package of the same
# version made again replaces the installed one; its components' key paths are the user's
# registry values, gone with it.
set -euo pipefail
# Only inside a Wine session of its own (scripts/test-windows), never in ~/.wine.
: "${WINEPREFIX:?no Wine session: run the Windows tests with scripts/test-windows}"
build=$1
wine=/usr/lib/wine/wine64
failures=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi; }
# A Windows path (C:\...) of the prefix as a path here.
unix_path() { local p=${1//\\//}; echo "$WINEPREFIX/drive_c/${p#C:/}"; }
# The text of a registry key and its subkeys, or "absent".
reg_tree() { local text; if text=$($wine reg query "$1" /s 2>/dev/null); then tr -d '\r' <<<"$text"; else echo absent; fi; }

version=$(sed -n 's/^VERSION=//p' "$build/packaging/windows/installer.env")
loader=$(sed -n 's/^LOADER=//p' "$build/packaging/windows/installer.env")
msi=$build/installers/Fenmar_${version}_x64_en-US.msi
setup=$build/installers/Fenmar_${version}_x64-setup.exe

# Where a per-user installation goes, as Wine names the user's folders.
local_app_data=$($wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
app_data=$($wine cmd /c 'echo %APPDATA%' | tr -d '\r')
install_dir="$local_app_data\\Programs\\Fenmar"
exe="$install_dir\\fenmar-desktop.exe"
shortcut=$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Fenmar.lnk")
scheme_key='HKCU\Software\Classes\fenmar'
arp_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.fenmar.desktop'
expected_scheme="
HKEY_CURRENT_USER\\Software\\Classes\\fenmar
    (Default)    REG_SZ    URL:Fenmar
    URL Protocol    REG_SZ    

HKEY_CURRENT_USER\\Software\\Classes\\fenmar\\DefaultIcon
    (Default)    REG_SZ    \"$exe\",0

HKEY_CURRENT_USER\\Software\\Classes\\fenmar\\shell

HKEY_CURRENT_USER\\Software\\Classes\\fenmar\\shell\\open

HKEY_CURRENT_USER\\Software\\Classes\\fenmar\\shell\\open\\command
    (Default)    REG_SZ    \"$exe\" \"%1\""

# The versions of the installed products named Fenmar, as Windows Installer lists them.
installed_versions() {
  $wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { name = ""; version = "" } / DisplayName +REG_SZ/ { name = $3 } / DisplayVersion +REG_SZ/ { version = $3 }
         name == "Fenmar" && version != "" { print version; name = "" }' | sort | tr '\n' ' ' | sed 's/ $//'
}

# What both installers leave: the program, the shortcut naming it, the scheme opening it.
check_installed() {  # kind, expected files of the folder, the program built for that installer
  local dir
  dir=$(unix_path "$install_dir")
  check "$1: the installed files" "$2" "$(cd "$dir" 2>/dev/null && ls | tr '\n' ' ')"
  if cmp -s "$3" "$dir/fenmar-desktop.exe"; then echo "ok: $1: the installed program is the one built for it"; else
    echo "FAIL: $1: the installed program differs from $3"; failures=$((failures + 1)); fi
  if cmp -s "$loader" "$dir/WebView2Loader.dll"; then echo "ok: $1: the installed loader is Microsoft's, byte for byte"; else
    echo "FAIL: $1: the installed loader differs from $loader"; failures=$((failures + 1)); fi
  check "$1: the Start-menu shortcut starts the installed program" "$exe" \
    "$(strings -a "$shortcut" 2>/dev/null | grep -F -x -- "$exe" || true)"
  check "$1: the URL scheme's keys" "$expected_scheme" "$(reg_tree "$scheme_key")"
}
check_removed() {  # kind
  check "$1: no installation folder after the uninstall" "absent" "$([[ -e $(unix_path "$install_dir") ]] && echo present || echo absent)"
  check "$1: no Start-menu shortcut after the uninstall" "absent" "$([[ -e $shortcut ]] && echo present || echo absent)"
  check "$1: no URL scheme after the uninstall" "absent" "$(reg_tree "$scheme_key")"
  check "$1: no entry of the setup program after the uninstall" "absent" "$(reg_tree "$arp_key")"
}

# --- the installer package -------------------------------------------------------------------
status=0
$wine msiexec /i "Z:$msi" /qn || status=$?
check "package: msiexec /i ... /qn succeeds" 0 "$status"
files="WebView2Loader.dll fenmar-desktop.exe "
check_installed package "$files" "$build/app/fenmar-desktop.exe"
installer_key='HKCU\Software\com.fenmar.desktop\Installer'
check "package: the components' key paths in the user's registry" "
HKEY_CURRENT_USER\\Software\\com.fenmar.desktop\\Installer
    Loader    REG_DWORD    0x1
    Program    REG_DWORD    0x1
    ProgramsFolder    REG_DWORD    0x1" "$(reg_tree "$installer_key")"
# The same version made again (another product code, as an update that differs only by build
# metadata has) replaces it instead of registering a second product.
status=0
$wine msiexec /i "Z:$build/tests/windows/same-version/Fenmar_${version}_x64_en-US.msi" /qn || status=$?
check "package: the same version made again installs" 0 "$status"
check "package: the same version replaced the installed one" "$version" "$(installed_versions)"
check_installed "the same version made again" "$files" "$build/app/fenmar-desktop.exe"
# The next version replaces it: one product is left, and uninstalling that one leaves nothing.
newer_version=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
status=0
$wine msiexec /i "Z:$build/tests/windows/newer/Fenmar_${newer_version}_x64_en-US.msi" /qn || status=$?
check "package: the newer version installs" 0 "$status"
check "package: the newer version replaced the older" "$newer_version" "$(installed_versions)"
check_installed "the newer package" "$files" "$build/app/fenmar-desktop.exe"
status=0
$wine msiexec /x "Z:$build/tests/windows/newer/Fenmar_${newer_version}_x64_en-US.msi" /qn || status=$?
check "package: msiexec /x ... /qn succeeds" 0 "$status"
check "package: no product left" "" "$(installed_versions)"
check "package: no key path left" "absent" "$(reg_tree "$installer_key")"
check_removed package

# --- the setup program -----------------------------------------------------------------------
status=0
$wine "$setup" /S || status=$?
check "setup: /S succeeds" 0 "$status"
check_installed setup "Uninstall.exe $files" "$build/app/nsis/fenmar-desktop.exe"
arp=$(reg_tree "$arp_key" | grep -v EstimatedSize)
check "setup: its entry in the list of installed programs" "
$(printf '%s\n' "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.fenmar.desktop" \
  "    Comments    REG_SZ    $(sed -n 's/^DESCRIPTION=//p' "$build/packaging/windows/installer.env")" \
  "    DisplayIcon    REG_SZ    \"$exe\",0" \
  "    DisplayName    REG_SZ    Fenmar" \
  "    DisplayVersion    REG_SZ    $version" \
  "    InstallLocation    REG_SZ    $install_dir" \
  "    NoModify    REG_DWORD    0x1" \
  "    NoRepair    REG_DWORD    0x1" \
  "    Publisher    REG_SZ    Fenmar LLC" \
  "    QuietUninstallString    REG_SZ    \"$install_dir\\Uninstall.exe\" /S" \
  "    UninstallString    REG_SZ    \"$install_dir\\Uninstall.exe\"")" "$arp"
# Run again by the updater (/UPDATE) while the old program still ends: the setup waits until
# the program's file can be replaced, then replaces it.
cp "$build/tests/windows/busy_program.exe" "$(unix_path "$exe")"
ready=$(mktemp -u)
$wine "$(unix_path "$exe")" "Z:$ready" 3000 &
busy_pid=$!
for _ in $(seq 1 100); do [[ -e $ready ]] && break; sleep 0.1; done
status=0
$wine "$setup" /S /UPDATE || status=$?
check "setup: /S /UPDATE over the running program succeeds" 0 "$status"
check_installed "setup over the running program" "Uninstall.exe $files" "$build/app/nsis/fenmar-desktop.exe"
wait $busy_pid || true
rm -f "$ready"
# The uninstaller runs on from a copy of itself and removes its folder last.
$wine "$(unix_path "$install_dir\\Uninstall.exe")" /S
for _ in $(seq 1 300); do [[ -e $(unix_path "$install_dir") ]] || break; sleep 0.1; done
check_removed setup

[[ $failures -eq 0 ]]
