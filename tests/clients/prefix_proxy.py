#!/usr/bin/python3
"""A reverse proxy that serves a Web UI under a path, as users put one behind
their web server: PREFIX/rest on 127.0.0.1:PORT is passed to TARGET_PORT/rest
on 127.0.0.1, the request's headers and body as they came but for the Host
field, which names the target as nginx's proxy_pass does by default (and no
X-Forwarded-Host); the answer goes back. Anything outside PREFIX is a 404 of
the proxy's own.

Usage: prefix_proxy.py PORT PREFIX TARGET_PORT
"""
import http.client
import http.server
import sys

PORT, PREFIX, TARGET_PORT = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
# Hop-by-hop fields are the proxy's own on each side.
HOP = {"connection", "keep-alive", "transfer-encoding", "content-length"}


class Proxy(http.server.BaseHTTPRequestHandler):
    def pass_on(self):
        if not self.path.startswith(PREFIX + "/"):
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP | {"host"}}
        headers["Host"] = "127.0.0.1:%d" % TARGET_PORT
        upstream = http.client.HTTPConnection("127.0.0.1", TARGET_PORT, timeout=30)
        upstream.request(self.command, self.path[len(PREFIX):], body=body, headers=headers)
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for key, value in answer.getheaders():
            if key.lower() not in HOP:
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        upstream.close()

    do_GET = pass_on
    do_POST = pass_on

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Proxy).serve_forever()
