#!/usr/bin/env bash
# A real Windows Installer package (built by wixl) and a real NSIS setup (built by makensis),
# each started through the update's install path with the passive mode's command line, and
# seen to run: the package is installed by Wine's msiexec, the setup records its command line.
set -euo pipefail
build=$1
launch=$build/tests/windows/installer_launch.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wine=/usr/lib/wine/wine64
drive_c=$WINEPREFIX/drive_c
failures=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi; }
wait_for() { for _ in $(seq 1 600); do [[ -e $1 ]] && return 0; sleep 0.1; done; return 1; }
# Waits (at most a minute) until no Windows process of that name runs. (wineserver -w would
# wait for the persistent server of the session itself.)
wait_gone() {
  sleep 1
  for _ in $(seq 1 600); do pgrep -f -i "$1" >/dev/null || return 0; sleep 0.1; done
  return 1
}

# --- the package -------------------------------------------------------------------------
echo "installed by the update test" >"$work/marker.txt"
cat >"$work/package.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Fenmar Update Test" Language="1033" Version="9.9.9" Manufacturer="Fenmar LLC"
           UpgradeCode="6B1F4C52-8E0A-4D7B-9C11-5A3E2F7D8B90">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="FenmarUpdateTest">
          <Component Id="Marker" Guid="3D0C1B2A-7F6E-4D5C-8B9A-0E1F2A3B4C5D" Win64="yes">
            <File Id="MarkerFile" Name="marker.txt" Source="marker.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Marker"/></Feature>
  </Product>
</Wix>
WXS
(cd "$work" && wixl -a x64 -o package.msi package.wxs)
check "the package starts with the compound-file signature" "d0cf11e0a1b11ae1" "$(head -c 8 "$work/package.msi" | od -An -tx1 | tr -d ' \n')"
out=$($wine "$launch" "Z:$work/package.msi" | tr -d '\r')
check "the package installer is msiexec of SYSTEMROOT" "program: C:\\windows\\System32\\msiexec.exe" "$(sed -n 1p <<<"$out")"
params=$(sed -n 2p <<<"$out")
# The exact escaping of the program arguments is the unit tests' (update_test).
if [[ $params =~ ^parameters:\ /i\ \"(C:\\.*\\Fenmar-9\.9\.9-updater-[A-Za-z0-9]{6}\\Fenmar-9\.9\.9-installer\.msi)\"\ /passive\ /promptrestart\ AUTOLAUNCHAPP=True\ LAUNCHAPPARGS=\" ]]; then
  echo "ok: the package's command line"
else
  echo "FAIL: the package's command line: $params"; failures=$((failures + 1))
fi
wait_gone msiexec.exe
installed=$(find "$drive_c" -path '*FenmarUpdateTest/marker.txt' 2>/dev/null | head -1)
check "msiexec installed the package" "installed by the update test" "$(cat "$installed" 2>/dev/null)"

# --- the NSIS setup ------------------------------------------------------------------------
cat >"$work/setup.nsi" <<'NSI'
Target amd64-unicode  ; Wine here runs 64-bit programs only
Name "Fenmar Update Test"
OutFile "setup.exe"
RequestExecutionLevel user
SilentInstall silent
Section
  FileOpen $0 "C:\fenmar-setup-ran.txt" w
  FileWriteUTF16LE $0 $CMDLINE
  FileClose $0
SectionEnd
NSI
(cd "$work" && makensis -V1 setup.nsi >/dev/null)
rm -f "$drive_c/fenmar-setup-ran.txt"
out=$($wine "$launch" "Z:$work/setup.exe" | tr -d '\r')
program=$(sed -n 1p <<<"$out")
if [[ $program =~ ^program:\ C:\\.*\\Fenmar-9\.9\.9-updater-[A-Za-z0-9]{6}\\Fenmar-9\.9\.9-installer\.exe$ ]]; then
  echo "ok: the setup is started from its fresh folder"
else
  echo "FAIL: the setup program: $program"; failures=$((failures + 1))
fi
check "the setup's parameters" \
  'parameters: /P /R /UPDATE /ARGS "fenmar://open/a b" "say \"hi\""' "$(sed -n 2p <<<"$out")"
wait_for "$drive_c/fenmar-setup-ran.txt" || true
wait_gone Fenmar-9.9.9-installer.exe
ran=$(iconv -f UTF-16LE -t UTF-8 "$drive_c/fenmar-setup-ran.txt" 2>/dev/null | tr -d '\r\357\273\277' || true)
setup_path=${program#program: }
check "the setup ran with its parameters" \
  "\"$setup_path\" /P /R /UPDATE /ARGS \"fenmar://open/a b\" \"say \\\"hi\\\"\"" "$ran"
[[ $failures -eq 0 ]]
