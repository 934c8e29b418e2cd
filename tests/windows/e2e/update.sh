#!/usr/bin/env bash
# The update cases of windows_e2e_test (Update.*) with the application origin's host served
# locally: a proxy that the program reaches through HTTPS_PROXY takes the tunnel to
# app.fenmar.example (or whatever host the build names) itself and answers over TLS, with a
# certificate of a throwaway CA that the test puts in the user's ROOT store. The answers are
# files in a folder of the test's (the file named as the request path's last part, else 404;
# the manifest's absence is 204, "no update"); every request is logged there.
# UpdateInstall.* updates the program built with the test key, as its own older release, from a
# release that tools/release/stage makes here of this build's installers (made by
# windows.installers.build) with that key; what it installed is uninstalled again at the end.
# UpdateInstallSetup.* first installs the setup program made here from the test-key program of kind
# nsis, then updates it from the same release through this build's setup program.
# The stage's check tool is the Linux build's (build/, which `make test` builds first); without
# one it is built in <build>/release-tool.
set -euo pipefail
# Only inside a Wine session of its own (scripts/test-windows), never in ~/.wine.
: "${WINEPREFIX:?no Wine session: run the Windows tests with scripts/test-windows}"
build=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
wine=/usr/lib/wine/wine64
version=$(sed -n 's/^VERSION=//p' "$build/packaging/windows/installer.env")
package=$build/installers/Fenmar_${version}_x64_en-US.msi
setup=$build/installers/Fenmar_${version}_x64-setup.exe
for file in "$package" "$setup"; do
  [[ -f $file ]] || { echo "update.sh: no installer at $file (made by windows.installers.build)" >&2; exit 1; }
done
unix_path() { local p=${1//\\//}; echo "$WINEPREFIX/drive_c/${p#C:/}"; }
tool=$root/build/tools/release/fenmar-release-manifest
if [[ ! -x $tool ]]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build/release-tool" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENMAR_GUI=OFF -DFENMAR_TESTS=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$build/release-tool" --target fenmar-release-manifest >/dev/null
  tool=$build/release-tool/tools/release/fenmar-release-manifest
fi
work=$(mktemp -d)
server_pid=""
# Waits (at most a minute) until no Windows process of that name runs.
wait_gone() {
  sleep 1
  for _ in $(seq 1 600); do pgrep -f -i "$1" >/dev/null || return 0; sleep 0.1; done
  return 1
}
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  # What the update installed goes again (the installers' test expects a prefix without it).
  wait_gone msiexec.exe || true
  $wine msiexec /x "Z:$package" /qn >/dev/null 2>&1 || true
  # and the setup program's installation, through its uninstaller (which runs on from a copy of
  # itself and removes the folder last).
  wait_gone "Fenmar-.*-installer.exe" || true
  local folder
  folder=$($wine cmd /c 'echo %LOCALAPPDATA%\Programs\Fenmar' 2>/dev/null | tr -d '\r')
  folder=${folder//\\//}
  folder=$WINEPREFIX/drive_c/${folder#C:/}
  if [[ -f $folder/Uninstall.exe ]]; then
    $wine "$folder/Uninstall.exe" /S >/dev/null 2>&1 || true
    for _ in $(seq 1 300); do [[ -e $folder ]] || break; sleep 0.1; done
  fi
  # and UpdateInstallSetup's installation.
  wait_gone 'installer\.exe' || true
  local uninstaller
  uninstaller=$(unix_path "$($wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')\\Programs\\FenmarSetupTest\\Uninstall.exe")
  if [[ -f $uninstaller ]]; then
    $wine "$uninstaller" /S >/dev/null 2>&1 || true
    wait_gone 'Au_\.exe|Un_A\.exe' || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$root/tests/windows/test_origin.sh"
cd "$work"
mkdir answers
host=$(sed -n 's|^FENMAR_APP_ORIGIN:STRING=https://\([^:/]*\).*|\1|p' "$build/CMakeCache.txt")
[[ -n $host ]] || { echo "update.sh: no application origin in $build/CMakeCache.txt" >&2; exit 1; }
make_test_certificates "Fenmar Update Test CA" "$host"
# The release, as a publisher makes it: signed with the test key, which the updating program carries.
printf 'The e2e release\n' >notes.md
"$root/tools/release/stage" --key "$root/tests/fixtures/minisign/test.key" --notes notes.md \
  --base-url "https://$host/desktop/updater/" --out release --pubkey "$root/tests/fixtures/minisign/test.pub" \
  --tool "$tool" "$package" "$setup" >release.log 2>&1 || { cat release.log >&2; exit 1; }
# The setup program of the test-key build of kind nsis, which UpdateInstallSetup installs first.
mkdir -p test-key/app/nsis test-key/packaging/windows
cp "$build/tests/windows/e2e/test_key_nsis/fenmar-desktop.exe" test-key/app/nsis/
cp "$build/packaging/windows/webview2-runtime-setup.exe" "$build/packaging/windows/installer.env" test-key/packaging/windows/
test_setup=$("$root/packaging/windows/build-installers" test-key test-key/out setup)
cat >server.py <<'PY'
import os, ssl, sys
import test_origin
answers = sys.argv[1]
context = test_origin.tls()

def note(line):
    with open(os.path.join(answers, "requests.log"), "a") as log:
        log.write(line + "\n")

class Origin(test_origin.Handler):
    def do_GET(self):
        note("GET " + self.path)
        name = self.path.split("?")[0].rsplit("/", 1)[-1]
        path = os.path.join(answers, name)
        if name and os.path.isfile(path):
            self.answer(200, open(path, "rb").read())
        else:
            self.answer(204 if name == "latest.json" else 404, b"", content_type=None)

class Proxy(test_origin.Handler):
    def do_CONNECT(self):
        note("CONNECT " + self.path)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        try:
            tunnel = context.wrap_socket(self.connection, server_side=True)
            Origin(tunnel, self.client_address, self.server)
            tunnel.close()
        except (ssl.SSLError, OSError) as error:
            note("TLS " + str(error))
        self.close_connection = True

test_origin.listen(Proxy).serve_forever()
PY
start_test_server update.sh server.py "$work/answers"
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY ALL_PROXY NO_PROXY
HTTPS_PROXY="http://127.0.0.1:$(cat port)" FENMAR_TEST_UPDATE_ANSWERS="Z:$work/answers" FENMAR_TEST_CA="Z:$work/ca.der" \
  FENMAR_TEST_RELEASE="Z:$work/release" FENMAR_TEST_NSIS_SETUP="Z:$test_setup" \
  $wine "$build/tests/windows/e2e/windows_e2e_test.exe" --gtest_filter='Update.*:Kinds/UpdateInstall.*:UpdateInstallSetup.*'
