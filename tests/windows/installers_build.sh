#!/usr/bin/env bash
# packaging/windows/build-installers on this build: the installers in build-windows/installers/
# (the tests windows.installers.install, windows.installers and windows.installers.runtime use
# them), what the package says of itself and holds, and more for windows.installers.install: the
# next version's package (tests/windows/newer/) and this version's package made once more
# (tests/windows/same-version/: another product code, the same version, as an update that differs
# only by build metadata has). Then the refusals of build-installers.
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
make=$here/../../packaging/windows/build-installers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# msiinfo export writes a table's streams into a folder of the current one.
cd "$work"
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
check "the package's files" "WebView2Loader.dll fenmar-desktop.exe " "$(files "$msi")"
# The package's program and loader as packed: the cabinet's files.
mkdir -p "$work/cab"
(cd "$work/cab" && msiextract "$msi" >/dev/null)
packed() { find "$work/cab" -type f -name "$1" | head -1; }
loader=$(setting LOADER)
check "the loader named by the build is Microsoft's (the pinned SHA-256)" \
  "$(sed -n 's/^loader_sha256=//p' "$here/../../scripts/windows-deps.d/webview2-sdk")" "$(sha256sum "$loader" | cut -d' ' -f1)"
if cmp -s "$loader" "$(packed WebView2Loader.dll)"; then echo "ok: the package packs Microsoft's loader"; else
  echo "FAIL: the package's loader is not $loader"; failures=$((failures + 1)); fi
if cmp -s "$build/app/fenmar-desktop.exe" "$(packed fenmar-desktop.exe)"; then echo "ok: the package packs the msi program"; else
  echo "FAIL: the package's program is not app/fenmar-desktop.exe"; failures=$((failures + 1)); fi
check "the build's kind for the package" "msi" "$(setting INSTALLER_KIND)"
# The programs of the two installers differ in their installer kind alone.
check "the setup's program exists and is not the package's" "differs" \
  "$(cmp -s "$build/app/fenmar-desktop.exe" "$build/app/nsis/fenmar-desktop.exe" && echo same || echo differs)"
# The runtime's setup helper runs first, from the Binary table, while nothing is installed yet.
check "the package's helper, its actions and their place" \
  "RuntimeSetup
InstallWebView2Runtime	2	RuntimeSetup	\"[WEBVIEW2BOOTSTRAPPER]\"
InstallWebView2RuntimeShowingErrors	2	RuntimeSetup	--show-errors \"[WEBVIEW2BOOTSTRAPPER]\"
InstallValidate		1400
InstallWebView2Runtime	NOT REMOVE AND UILevel < 4	1420
InstallWebView2RuntimeShowingErrors	NOT REMOVE AND UILevel >= 4	1421
RemoveExistingProducts		1450
WEBVIEW2BOOTSTRAPPER	$(setting BOOTSTRAPPER)" \
  "$({ msiinfo export "$msi" Binary | tail -n +4 | cut -f1; msiinfo export "$msi" CustomAction | tail -n +4 | grep WebView2 | sort
     msiinfo export "$msi" InstallExecuteSequence | tail -n +4 | grep -E '^(InstallWebView2|InstallValidate|RemoveExistingProducts)' | sort
     msiinfo export "$msi" Property | grep '^WEBVIEW2BOOTSTRAPPER'; } | sed 's/[[:space:]]*$//')"
cmp -s "$build/packaging/windows/webview2-runtime-setup.exe" <(msiinfo extract "$msi" Binary.RuntimeSetup) &&
  echo "ok: the package's helper is the built one" || { echo "FAIL: the package's helper differs"; failures=$((failures + 1)); }
# Per-user components: each one's key path is a value in the user's registry, none a file.
check "the components' key paths" \
  "Loader	Loader
Program	Program
ProgramsFolder	ProgramsFolder
UrlScheme	" \
  "$(msiinfo export "$msi" Component | tail -n +4 | cut -f1,6 | tr -d '\r' | sort |
     while IFS=$'\t' read -r component key; do
       printf '%s\t%s\n' "$component" "$(msiinfo export "$msi" Registry | tail -n +4 | awk -F'\t' -v k="$key" '$1 == k { print $4 }')"
     done)"
check "no file is a key path" "" \
  "$(msiinfo export "$msi" Component | tail -n +4 | cut -f6 | tr -d '\r' | grep -F -x -f <(msiinfo export "$msi" File | tail -n +4 | cut -f1) || true)"
# An installed version of the same number is replaced, not kept beside this one.
check "the same version is replaced" "OLDERVERSIONFOUND	0.0.0	$version	768" \
  "$(msiinfo export "$msi" Upgrade | tail -n +4 | tr -d '\r' | awk -F'\t' '$7 == "OLDERVERSIONFOUND" { print $7 "\t" $2 "\t" $3 "\t" $5 }')"

# A build tree of our own for the cases below: the built programs and helper, the build's settings.
fake_build() {  # folder
  mkdir -p "$1/app/nsis" "$1/packaging/windows"
  cp "$build/app/fenmar-desktop.exe" "$1/app/"
  cp "$build/app/nsis/fenmar-desktop.exe" "$1/app/nsis/"
  cp "$build/packaging/windows/webview2-runtime-setup.exe" "$1/packaging/windows/"
  cp "$build/packaging/windows/installer.env" "$1/packaging/windows/"
}
fake_build "$work/build"

# This version's package once more: another product code, the same version.
rm -rf "$build/tests/windows/same-version"
"$make" "$work/build" "$build/tests/windows/same-version" msi >/dev/null
product_code() { msiinfo export "$1" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r'; }
check "the package made again has another product code" "differs" \
  "$([[ $(product_code "$msi") != "$(product_code "$build/tests/windows/same-version/Fenmar_${version}_x64_en-US.msi")" ]] && echo differs || echo same)"

# Never without Microsoft's loader: not the stand-in, not a missing file.
for case in "the stand-in runtime:$build/app/WebView2Loader.dll" "a missing loader:$work/missing/WebView2Loader.dll"; do
  name=${case%%:*} path=${case#*:}
  sed -i "s|^LOADER=.*|LOADER=$path|" "$work/build/packaging/windows/installer.env"
  status=0
  err=$("$make" "$work/build" "$work/out" 2>&1) || status=$?
  check "$name: the refusal" "build-installers: $path is not Microsoft's x64 WebView2Loader.dll of the pinned WebView2 SDK" "$err"
  check "$name: status" 1 "$status"
  check "$name: no installer" "" "$(ls "$work/out" 2>/dev/null)"
done
cp "$build/packaging/windows/installer.env" "$work/build/packaging/windows/"
# Never a program built for the other installer.
sed -i "s|^INSTALLER_KIND=.*|INSTALLER_KIND=nsis|" "$work/build/packaging/windows/installer.env"
status=0
err=$("$make" "$work/build" "$work/out" msi 2>&1) || status=$?
check "a build of another kind: the refusal" \
  "build-installers: $work/build/app/fenmar-desktop.exe is built with installer kind nsis: the package needs one built with msi" "$err"
check "a build of another kind: status" 1 "$status"
cp "$build/packaging/windows/installer.env" "$work/build/packaging/windows/"

# A newer version of the same build (the package's replacement of an older one is tested by
# windows.installers.install).
fake_build "$work/newer"
newer_version=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
sed -i "s/^VERSION=.*/VERSION=$newer_version/" "$work/newer/packaging/windows/installer.env"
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
rm "$work/build/app/nsis/fenmar-desktop.exe"
status=0
err=$("$make" "$work/build" "$work/out" 2>&1) || status=$?
check "no program for the setup: the reason" "build-installers: $work/build/app/nsis/fenmar-desktop.exe is missing: build the program first" "$err"

[[ $failures -eq 0 ]]
