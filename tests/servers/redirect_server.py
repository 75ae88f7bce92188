#!/usr/bin/env python3
"""An https server that answers every request with one redirect.

    redirect_server.py --cert PEM --key PEM --status 307 --location URL --port-file FILE

Listens on 127.0.0.1 on a free port, writes the port to FILE once it accepts
connections, answers each request with STATUS and the Location URL, and ends
when its standard input ends (the test that started it closes it).
"""

import argparse
import http.server
import os
import ssl
import sys
import threading


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--status", type=int, default=307)
    p.add_argument("--location", required=True)
    p.add_argument("--port-file", required=True)
    args = p.parse_args()

    class Redirect(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self):
            length = int(self.headers.get("content-length") or 0)
            if length:
                self.rfile.read(length)
            self.send_response(args.status)
            self.send_header("Location", args.location)
            self.send_header("Content-Length", "0")
            self.end_headers()

        do_GET = do_POST = do_PUT = do_HEAD = answer

        def log_message(self, fmt, *a):
            sys.stderr.write("redirect_server: " + (fmt % a) + "\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirect)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
