"""The local HTTPS origins of the Windows test scripts (see test_origin.sh): TLS with the
certificate those scripts make, and the port handed to the script through a file."""
import http.server
import os
import ssl


def tls(certificate="origin.pem", key="origin.key"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def listen(handler, context=None, port_file="port"):
    """A server of `handler` on a free port of 127.0.0.1, over TLS when `context` is given; the
    port is written to `port_file` whole (through a rename) for the script that waits for it."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    open(port_file + ".tmp", "w").write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    return server


class Handler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1, quiet, and answers that always carry their length (Schannel needs it)."""
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass
