#!/usr/bin/env python3
"""HTTPS server for the update-check tests.

Usage: version_server.py DIR

DIR holds routes.json: {"/path": {"status": 200, "body": "...", "headers": {...},
"silent": false}}. The server makes a test CA, a second CA that signed nothing it
serves, and a certificate for localhost and 127.0.0.1, listens on 127.0.0.1 at a free
port, serves the same routes in plain HTTP at a second one, and then writes
DIR/server.json ({"port": ..., "plain_port": ..., "ca": ..., "other_ca": ...}).
Each request appends "path<TAB>user agent" to DIR/requests.log. A silent route
answers nothing for a minute. The server stops when its standard input closes.
"""
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(name, cwd):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def make_pki(cwd):
    make_ca("test-ca", cwd)
    make_ca("other-ca", cwd)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=cwd)
    with open(os.path.join(cwd, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "basicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "test-ca.pem", "-CAkey", "test-ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=cwd)


def main():
    directory = sys.argv[1]
    with open(os.path.join(directory, "routes.json")) as f:
        routes = json.load(f)
    make_pki(directory)
    log_lock = threading.Lock()
    log_path = os.path.join(directory, "requests.log")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with log_lock, open(log_path, "a") as log:
                log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
            route = routes.get(self.path, {"status": 404, "body": ""})
            if route.get("silent"):
                time.sleep(60)
                return
            body = route.get("body", "").encode("utf-8")
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, "server.pem"), os.path.join(directory, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    for each in (server, plain):
        each.daemon_threads = True
        threading.Thread(target=each.serve_forever, daemon=True).start()

    info = {"port": server.server_address[1],
            "plain_port": plain.server_address[1],
            "ca": os.path.join(directory, "test-ca.pem"),
            "other_ca": os.path.join(directory, "other-ca.pem")}
    partial = os.path.join(directory, "server.json.part")
    with open(partial, "w") as f:
        json.dump(info, f)
    os.replace(partial, os.path.join(directory, "server.json"))

    sys.stdin.read()
    server.shutdown()
    plain.shutdown()


if __name__ == "__main__":
    main()
