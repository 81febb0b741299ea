#!/usr/bin/env python3
"""The vendors' download servers for the replica tests: HTTPS on 127.0.0.1:443 for every
host name of the replica (the test's /etc/hosts points them here).

    replica_server.py REPLICA WORK

Answers https://<host>/<path> from REPLICA/www/<host>/<path> (percent-decoding the path,
a '+' staying a '+'), after the redirects and web pages of REPLICA/routes.json. WORK/faults.json, read at
every request, changes the answer of an exact address: "html" (200, a web page), "404",
"tamper" (the file with one byte more), {"redirect": LOCATION} (302 to LOCATION). Every
request is logged to WORK/requests.log as "<address> <status>", the address as the
client sent it.
"""
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

REPLICA, WORK = sys.argv[1], sys.argv[2]
ROUTES = json.load(open(os.path.join(REPLICA, "routes.json")))
REDIRECTS, PAGES = ROUTES["redirects"], ROUTES["pages"]
LOG_LOCK = threading.Lock()
PAGE = b"<!DOCTYPE html><html><head><title>Download</title></head><body>Thank you for downloading.</body></html>\n"
TYPES = {".json": "application/json", ".txt": "text/plain", ".sha256": "text/plain", ".asc": "text/plain"}


def faults():
    try:
        with open(os.path.join(WORK, "faults.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True
        with LOG_LOCK, open(os.path.join(WORK, "requests.log"), "a") as log:
            log.write("%s %d\n" % (self.address, status))

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        self.address = "https://%s%s" % (host, self.path)
        fault = faults().get(self.address)
        if isinstance(fault, dict) and "redirect" in fault:
            return self.answer(302, b"", "text/html", [("Location", fault["redirect"])])
        if fault == "html" or any(self.address.startswith(prefix) for prefix in PAGES):
            return self.answer(200, PAGE, "text/html; charset=utf-8")
        if fault == "404":
            return self.answer(404, PAGE, "text/html")
        for route in REDIRECTS:
            if self.address.startswith(route["prefix"]):
                target = route["to"] + self.address[len(route["prefix"]):]
                return self.answer(route["status"], b"", "text/html", [("Location", target)])
        path = os.path.normpath(os.path.join(REPLICA, "www", host, unquote(self.path.split("?")[0]).lstrip("/")))
        if not path.startswith(os.path.join(REPLICA, "www") + os.sep) or not os.path.isfile(path):
            return self.answer(404, b"<html><body>404 Not Found</body></html>", "text/html")
        with open(path, "rb") as f:
            body = f.read()
        if fault == "tamper":
            body += b"\0"
        name = os.path.basename(path)
        kind = TYPES.get(os.path.splitext(name)[1], "text/plain" if "SUMS" in name else "application/octet-stream")
        self.answer(200, body, kind)

    do_HEAD = do_GET


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(REPLICA, "tls", "server.crt"), os.path.join(REPLICA, "tls", "server.key"))
    server = ThreadingHTTPServer(("127.0.0.1", 443), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    open(os.path.join(WORK, "ready"), "w").close()
    server.serve_forever()


if __name__ == "__main__":
    main()
