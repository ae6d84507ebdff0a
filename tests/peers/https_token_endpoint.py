"""A token endpoint over HTTPS for the identity-token tests: Python's HTTP
server behind Python's TLS, with the certificate the test names.

    python https_token_endpoint.py --cert PEM --key PEM [--token TEXT]

The first line on stdout is the port, written once it listens on
127.0.0.1; it stops once its standard input closes. A POST gets
{"id_token": TEXT} and any other request 405, each as an HTTP/1.0 reply
without a length that ends when the server closes the connection (without
a TLS close_notify, as Python's server does)."""

import argparse
import http.server
import json
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    token = ""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        self.wfile.write(json.dumps({"id_token": self.token}).encode())

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--token", default="tls-token")
    args = parser.parse_args()
    Handler.token = args.token

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def stop_when_stdin_closes():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
