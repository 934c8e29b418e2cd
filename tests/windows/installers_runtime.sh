#!/usr/bin/env bash
# Both installers on a machine without a WebView2 Runtime: the bootstrapper's address of this
# build is replaced by a local HTTPS origin (localhost, certified by a throwaway CA in the user's
# ROOT store) that serves the tests' stand-in bootstrapper, which records its command line and
# registers a runtime for the user. For the package (msiexec /qn) and the setup program (/S):
#   - runtime absent: the bootstrapper fetched once, run once with "/silent /install", then the
#     installation completes;
#   - runtime present (the one the stand-in registered): nothing fetched, nothing run;
#   - download refused (403): the installer fails (msiexec 1627 under Wine, 1603 on Windows;
#     the setup 2), nothing is installed and nothing run.
# The session's registered runtime (scripts/test-windows) is put back at the end.
set -euo pipefail
# Only inside a Wine session of its own (scripts/test-windows), never in ~/.wine.
: "${WINEPREFIX:?no Wine session: run the Windows tests with scripts/test-windows}"
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=/usr/lib/wine/wine64
failures=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi; }
unix_path() { local p=${1//\\//}; echo "$WINEPREFIX/drive_c/${p#C:/}"; }
reg_tree() { local text; if text=$($wine reg query "$1" /s 2>/dev/null); then tr -d '\r' <<<"$text"; else echo absent; fi; }
runtime_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
session_pv=$($wine reg query "$runtime_key" /v pv 2>/dev/null | tr -d '\r' | awk '$1 == "pv" { print $3 }' || true)

work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  $wine "$build/tests/windows/trust_ca.exe" remove "Z:$work/ca.der" >/dev/null 2>&1 || true
  $wine reg delete "$runtime_key" /f >/dev/null 2>&1 || true
  [[ -n $session_pv ]] && $wine reg add "$runtime_key" /v pv /t REG_SZ /d "$session_pv" /f >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
source "$root/tests/windows/test_origin.sh"
cd "$work"
make_test_certificates "Fenmar Runtime Test CA" localhost
cp "$build/tests/windows/bootstrapper_standin.exe" bootstrapper.exe
cat >server.py <<'PY'
import test_origin

class Origin(test_origin.Handler):
    def do_GET(self):
        with open("requests.log", "a") as log:
            log.write("GET " + self.path + "\n")
        if self.path == "/bootstrapper":
            self.answer(200, open("bootstrapper.exe", "rb").read())
        else:
            self.answer(403, b"refused\n")

test_origin.listen(Origin, test_origin.tls()).serve_forever()
PY
start_test_server installers_runtime.sh server.py
port=$(cat port)
$wine "$build/tests/windows/trust_ca.exe" add "Z:$work/ca.der"

# This build's installers with the bootstrapper's address on the test origin, and with one that
# the origin refuses.
version=$(sed -n 's/^VERSION=//p' "$build/packaging/windows/installer.env")
for variant in served:/bootstrapper refused:/refused; do
  name=${variant%%:*}
  mkdir -p "$name/app/nsis" "$name/packaging/windows"
  cp "$build/app/fenmar-desktop.exe" "$name/app/"
  cp "$build/app/nsis/fenmar-desktop.exe" "$name/app/nsis/"
  cp "$build/packaging/windows/webview2-runtime-setup.exe" "$name/packaging/windows/"
  sed "s|^BOOTSTRAPPER=.*|BOOTSTRAPPER=https://localhost:$port${variant#*:}|" "$build/packaging/windows/installer.env" \
    >"$name/packaging/windows/installer.env"
  "$root/packaging/windows/build-installers" "$name" "$name/out" >/dev/null
done

local_app_data=$($wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
install_dir=$(unix_path "$local_app_data\\Programs\\Fenmar")
standin_log=$(unix_path "$local_app_data\\fenmar-bootstrapper-standin.txt")
runs() { if [[ -f $standin_log ]]; then tr -d '\r' <"$standin_log" | sed 's/^.*\\//'; fi; }
requests() { if [[ -f requests.log ]]; then cat requests.log; fi; }
installed_files() { (cd "$install_dir" 2>/dev/null && ls | tr '\n' ' ') || echo absent; }
forget_runtime() { $wine reg delete "$runtime_key" /f >/dev/null 2>&1 || true; }

install() {  # kind, variant
  if [[ $1 == package ]]; then
    $wine msiexec /i "Z:$work/$2/out/Fenmar_${version}_x64_en-US.msi" /qn
  else
    $wine "$work/$2/out/Fenmar_${version}_x64-setup.exe" /S
  fi
}
uninstall() {  # kind
  if [[ $1 == package ]]; then
    $wine msiexec /x "Z:$work/served/out/Fenmar_${version}_x64_en-US.msi" /qn
  else
    $wine "$install_dir/Uninstall.exe" /S
    for _ in $(seq 1 300); do [[ -e $install_dir ]] || break; sleep 0.1; done
  fi
}

for kind in package setup; do
  # A failed custom action ends Windows Installer's msiexec with 1603; Wine's ends with 1627
  # (ERROR_FUNCTION_FAILED), of which the Unix status keeps the low byte.
  if [[ $kind == package ]]; then files="WebView2Loader.dll fenmar-desktop.exe "; failed=$((1627 & 255))
  else files="Uninstall.exe WebView2Loader.dll fenmar-desktop.exe "; failed=2; fi
  # No runtime: fetched once, run once silently, then installed.
  forget_runtime
  rm -f requests.log "$standin_log"
  status=0
  install $kind served || status=$?
  check "$kind, no runtime: the installation succeeds" 0 "$status"
  check "$kind, no runtime: the bootstrapper fetched once" "GET /bootstrapper" "$(requests)"
  check "$kind, no runtime: the bootstrapper run once, silently" "MicrosoftEdgeWebview2Setup.exe\" /silent /install" "$(runs)"
  check "$kind, no runtime: the runtime registered" "131.0.2903.70" \
    "$($wine reg query "$runtime_key" /v pv 2>/dev/null | tr -d '\r' | awk '$1 == "pv" { print $3 }')"
  check "$kind, no runtime: installed" "$files" "$(installed_files)"
  uninstall $kind
  # A runtime registered: nothing fetched or run.
  rm -f requests.log "$standin_log"
  status=0
  install $kind served || status=$?
  check "$kind, a runtime registered: the installation succeeds" 0 "$status"
  check "$kind, a runtime registered: nothing fetched" "" "$(requests)"
  check "$kind, a runtime registered: nothing run" "" "$(runs)"
  check "$kind, a runtime registered: installed" "$files" "$(installed_files)"
  uninstall $kind
  check "$kind: uninstalled" "absent" "$(installed_files)"
  # No runtime, and the download refused: a failure, nothing installed.
  forget_runtime
  rm -f requests.log "$standin_log"
  status=0
  install $kind refused || status=$?
  check "$kind, download refused: the installation fails" "$failed" "$status"
  check "$kind, download refused: the address asked once" "GET /refused" "$(requests)"
  check "$kind, download refused: nothing run" "" "$(runs)"
  check "$kind, download refused: nothing installed" "absent" "$(installed_files)"
  check "$kind, download refused: no URL scheme" "absent" "$(reg_tree 'HKCU\Software\Classes\fenmar')"
  check "$kind, download refused: no runtime registered" "absent" "$(reg_tree "$runtime_key")"
done
check "the package, download refused: no product registered" "" \
  "$($wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName    REG_SZ    Fenmar$' | sed 's/^0$//')"

[[ $failures -eq 0 ]]
