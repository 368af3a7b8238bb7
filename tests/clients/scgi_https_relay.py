#!/usr/bin/python3
"""An HTTPS front for rTorrent's SCGI, as the web server of an
rtorrent+https:// address is: POST /RPC2 with Basic authentication, the body
passed on to rTorrent and the body of its answer sent back.

Usage: scgi_https_relay.py PORT CERT KEY USER PASSWORD SCGI_ADDRESS
Listens on 127.0.0.1:PORT; SCGI_ADDRESS is as rtorrent_rpc.py takes it.
"""
import base64
import http.server
import os
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rtorrent_rpc import scgi_exchange  # noqa: E402

port, cert, key, user, password, scgi_address = sys.argv[1:7]
expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        if self.path != "/RPC2":
            self.send_error(404)
            return
        if self.headers.get("Authorization") != expected:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="rtorrent"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        answer = scgi_exchange(scgi_address, body)
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Relay)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
