#!/usr/bin/env bash
# The installers of this build (made by windows.installers.build), each started through the
# update's install path with the passive mode's command line, and seen to do what the updater
# asks: install the program, then start it with the program's arguments. A first instance of
# the program's guard (handoff_receiver) is running, so the started program hands its arguments
# over to it and ends. Each is uninstalled again at the end.
set -euo pipefail
# Only inside a Wine session of its own (scripts/test-windows), never in ~/.wine.
: "${WINEPREFIX:?no Wine session: run the Windows tests with scripts/test-windows}"
build=$1
launch=$build/tests/windows/installer_launch.exe
receiver=$build/tests/windows/handoff_receiver.exe
program=$build/app/fenmar-desktop.exe
version=$(sed -n 's/^VERSION=//p' "$build/packaging/windows/installer.env")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wine=/usr/lib/wine/wine64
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
unix_path() { local p=${1//\\//}; echo "$WINEPREFIX/drive_c/${p#C:/}"; }
install_dir="$($wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')\\Programs\\Fenmar"
exe="$install_dir\\fenmar-desktop.exe"

# Starts the receiver for one hand-off; `received` then waits for it and sets `got` to the
# arguments it received (the working directory is Wine's choice and not compared).
receive() {
  rm -f "$work/ready" "$work/received"
  $wine "$receiver" "Z:$work/received" "Z:$work/ready" 1 &
  receiver_pid=$!
  wait_for "$work/ready" || { echo "FAIL: the receiver did not start"; exit 1; }
}
received() {
  local status=0
  wait $receiver_pid || status=$?
  got=$(grep -v '^cwd:' "$work/received" 2>/dev/null || true)
  [[ $status -eq 0 ]] || got+=" (the receiver ended with status $status)"
}
installed_program() {  # the program built for the installer
  if cmp -s "${1:-$program}" "$(unix_path "$exe")"; then echo "the built one"; else echo "missing or different"; fi
}

# --- the installer package -------------------------------------------------------------------
# Wine's msiexec drops every double quote inside a property value (Windows reads "" there as
# one), so the program's arguments here are ones that need no quoting.
receive
out=$($wine "$launch" "Z:$build/installers/Fenmar_${version}_x64_en-US.msi" "fenmar://open/x?y=1" --flag | tr -d '\r')
check "the package installer is msiexec of SYSTEMROOT" "program: C:\\windows\\System32\\msiexec.exe" "$(sed -n 1p <<<"$out")"
params=$(sed -n 2p <<<"$out")
# The exact escaping of the program arguments is the unit tests' (update_test).
if [[ $params =~ ^parameters:\ /i\ \"(C:\\.*\\Fenmar-9\.9\.9-updater-[A-Za-z0-9]{6}\\Fenmar-9\.9\.9-installer\.msi)\"\ /passive\ /promptrestart\ AUTOLAUNCHAPP=True\ LAUNCHAPPARGS=\"fenmar://open/x\?y=1\ --flag\"$ ]]; then
  echo "ok: the package's command line"
else
  echo "FAIL: the package's command line: $params"; failures=$((failures + 1))
fi
received
check "the package started the installed program with the arguments (AUTOLAUNCHAPP, LAUNCHAPPARGS)" \
  "arg:$exe
arg:fenmar://open/x?y=1
arg:--flag
end" "$got"
wait_gone msiexec.exe
check "msiexec installed the program" "the built one" "$(installed_program)"
$wine msiexec /x "Z:$build/installers/Fenmar_${version}_x64_en-US.msi" /qn
check "the package is uninstalled again" "missing or different" "$(installed_program)"

# --- the setup program -----------------------------------------------------------------------
receive
out=$($wine "$launch" "Z:$build/installers/Fenmar_${version}_x64-setup.exe" "fenmar://open/a b" 'say "hi"' | tr -d '\r')
program_line=$(sed -n 1p <<<"$out")
if [[ $program_line =~ ^program:\ C:\\.*\\Fenmar-9\.9\.9-updater-[A-Za-z0-9]{6}\\Fenmar-9\.9\.9-installer\.exe$ ]]; then
  echo "ok: the setup is started from its fresh folder"
else
  echo "FAIL: the setup program: $program_line"; failures=$((failures + 1))
fi
check "the setup's parameters" \
  'parameters: /P /R /UPDATE /ARGS "fenmar://open/a b" "say \"hi\""' "$(sed -n 2p <<<"$out")"
received
check "the setup started the installed program with the arguments (/R, /ARGS)" \
  "arg:$exe
arg:fenmar://open/a b
arg:say \"hi\"
end" "$got"
wait_gone Fenmar-9.9.9-installer.exe
check "the setup installed the program" "the built one" "$(installed_program "$build/app/nsis/fenmar-desktop.exe")"
$wine "$(unix_path "$install_dir\\Uninstall.exe")" /S
for _ in $(seq 1 300); do [[ -e $(unix_path "$install_dir") ]] || break; sleep 0.1; done
check "the setup is uninstalled again" "missing or different" "$(installed_program "$build/app/nsis/fenmar-desktop.exe")"

[[ $failures -eq 0 ]]
