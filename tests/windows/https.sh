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
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Fenmar Test CA" -keyout ca.key -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout origin.key -out origin.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >ext.cnf
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out origin.pem 2>/dev/null
# The same name again, with a revocation list that nobody serves (port 9 refuses at once).
printf 'crlDistributionPoints=URI:http://127.0.0.1:9/test-ca.crl\n' >>ext.cnf
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
  -out unreachable-crl.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other Test CA" -keyout other.key -out other.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
cat >server.py <<'PY'
import http.server, ssl, sys
class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = b'{"version":"9.9.9"}\n'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))  # Schannel needs the length
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
import os, threading
def serve(certificate, port_file):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, "origin.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    open(port_file + ".tmp", "w").write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    return server
unreachable = serve("unreachable-crl.pem", "unreachable-crl-port")
threading.Thread(target=unreachable.serve_forever, daemon=True).start()
serve("origin.pem", "port").serve_forever()
PY
python3 server.py &
server_pid=$!
for _ in $(seq 1 100); do [[ -e port ]] && break; sleep 0.1; done
FENMAR_TEST_ORIGIN_PORT=$(cat port) FENMAR_TEST_CA="Z:$work/ca.der" FENMAR_TEST_CA_PEM="Z:$work/ca.pem" \
  FENMAR_TEST_OTHER_CA_PEM="Z:$work/other.pem" FENMAR_TEST_UNREACHABLE_CRL_PORT=$(cat unreachable-crl-port) \
  /usr/lib/wine/wine64 "$build/tests/windows/https_test.exe"
