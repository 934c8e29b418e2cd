#!/usr/bin/env bash
# A local HTTPS origin named localhost, certified by a throwaway CA, for https_test.exe.
set -euo pipefail
# Only inside a Wine session of its own (scripts/test-windows), never in ~/.wine.
: "${WINEPREFIX:?no Wine session: run the Windows tests with scripts/test-windows}"
build=$1
work=$(mktemp -d)
server_pid=""
cleanup() { [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
source "$(dirname "$0")/test_origin.sh"
cd "$work"
make_test_certificates "Fenmar Test CA" localhost
# The same name again, with a revocation list that nobody serves (port 9 refuses at once).
printf 'crlDistributionPoints=URI:http://127.0.0.1:9/test-ca.crl\n' >>ext.cnf
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
  -out unreachable-crl.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other Test CA" -keyout other.key -out other.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
cat >server.py <<'PY'
import threading
import test_origin

class Origin(test_origin.Handler):
    def do_GET(self):
        self.answer(200, b'{"version":"9.9.9"}\n', "application/json")

unreachable = test_origin.listen(Origin, test_origin.tls("unreachable-crl.pem"), "unreachable-crl-port")
threading.Thread(target=unreachable.serve_forever, daemon=True).start()
test_origin.listen(Origin, test_origin.tls()).serve_forever()
PY
start_test_server https.sh server.py
FENMAR_TEST_ORIGIN_PORT=$(cat port) FENMAR_TEST_CA="Z:$work/ca.der" FENMAR_TEST_CA_PEM="Z:$work/ca.pem" \
  FENMAR_TEST_OTHER_CA_PEM="Z:$work/other.pem" FENMAR_TEST_UNREACHABLE_CRL_PORT=$(cat unreachable-crl-port) \
  /usr/lib/wine/wine64 "$build/tests/windows/https_test.exe"
