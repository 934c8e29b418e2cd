#!/usr/bin/env bash
# packaging/windows/build-installers on this build: the installers in build-windows/installers/
# (the tests windows.installers.install and windows.installers use them), what the package says
# of itself, and two more pairs for windows.installers.install: made with a WebView2Loader.dll
# that FENMAR_WEBVIEW2_LOADER names (tests/windows/with-loader/ of the build), and of the next version
# (tests/windows/newer/).
set -euo pipefail
build=$1
here=$(dirname "$(realpath "$0")")
make=$here/../../packaging/windows/build-installers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi; }
setting() { sed -n "s/^$1=//p" "$build/packaging/windows/installer.env"; }
version=$(setting VERSION)
msi=$build/installers/Fenmar_${version}_x64_en-US.msi
setup=$build/installers/Fenmar_${version}_x64-setup.exe

rm -f "$msi" "$setup"
check "the installers' paths" "$msi
$setup" "$("$make" "$build" "$build/installers")"
check "the package is a compound file" "d0cf11e0a1b11ae1" "$(head -c 8 "$msi" | od -An -tx1 | tr -d ' \n')"
check "the setup is a Windows program" "MZ" "$(head -c 2 "$setup")"
check "the package's product, version, publisher and upgrade code" \
  "Manufacturer	Fenmar LLC
ProductName	Fenmar
ProductVersion	$version
UpgradeCode	{$(setting UPGRADE_CODE)}" \
  "$(msiinfo export "$msi" Property | grep -E '^(ProductName|ProductVersion|Manufacturer|UpgradeCode)	' | tr -d '\r' | sort)"
files() { msiinfo export "$1" File | tail -n +4 | cut -f3 | tr -d '\r' | sort | tr '\n' ' '; }
# The tests' stand-in runtime lies beside the built program; no installer takes it.
check "the stand-in runtime is beside the program" "yes" "$([[ -f $build/app/WebView2Loader.dll ]] && echo yes)"
check "the package's files" "fenmar-desktop.exe " "$(files "$msi")"

# With a WebView2Loader.dll that the packager names.
mkdir -p "$work/build/app" "$work/build/packaging/windows" "$work/loader"
cp "$build/app/fenmar-desktop.exe" "$work/build/app/"
cp "$build/packaging/windows/installer.env" "$work/build/packaging/windows/"
printf 'MZ a stand-in loader\n' >"$work/loader/WebView2Loader.dll"
rm -rf "$build/tests/windows/with-loader"
FENMAR_WEBVIEW2_LOADER=$work/loader/WebView2Loader.dll "$make" "$work/build" "$build/tests/windows/with-loader" >/dev/null
check "with the loader: the package's files" "WebView2Loader.dll fenmar-desktop.exe " \
  "$(files "$build/tests/windows/with-loader/Fenmar_${version}_x64_en-US.msi")"
cp "$work/loader/WebView2Loader.dll" "$build/tests/windows/with-loader/"
status=0
err=$(FENMAR_WEBVIEW2_LOADER=$work/loader/missing.dll "$make" "$work/build" "$work/out" 2>&1) || status=$?
check "a loader that is not there: the text" \
  "build-installers: FENMAR_WEBVIEW2_LOADER=$work/loader/missing.dll is not a WebView2Loader.dll" "$err"
check "a loader that is not there: status" 1 "$status"

# A newer version of the same build (the package's replacement of an older one is tested by
# windows.installers.install).
mkdir -p "$work/newer/app" "$work/newer/packaging/windows"
cp "$build/app/fenmar-desktop.exe" "$work/newer/app/"
newer_version=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
sed "s/^VERSION=.*/VERSION=$newer_version/" "$build/packaging/windows/installer.env" >"$work/newer/packaging/windows/installer.env"
rm -rf "$build/tests/windows/newer"
check "only the package" "$build/tests/windows/newer/Fenmar_${newer_version}_x64_en-US.msi" \
  "$("$make" "$work/newer" "$build/tests/windows/newer" msi)"
check "the newer package's version" "ProductVersion	$newer_version" \
  "$(msiinfo export "$build/tests/windows/newer/Fenmar_${newer_version}_x64_en-US.msi" Property | grep '^ProductVersion	' | tr -d '\r')"

status=0
err=$("$make" "$build" "$work/out" deb 2>&1) || status=$?
check "an unknown kind: the usage" "usage: $make <build dir> <output dir> [msi|setup]" "$err"
check "an unknown kind: status" 2 "$status"

# Not a built tree.
mkdir -p "$work/empty"
status=0
err=$("$make" "$work/empty" "$work/out" 2>&1) || status=$?
check "not a Windows build: the reason" "build-installers: $work/empty is not a configured Windows build of the program" "$err"
check "not a Windows build: status" 1 "$status"
rm "$work/build/app/fenmar-desktop.exe"
status=0
err=$("$make" "$work/build" "$work/out" 2>&1) || status=$?
check "no program: the reason" "build-installers: $work/build/app/fenmar-desktop.exe is missing: build the program first" "$err"

[[ $failures -eq 0 ]]
