#!/usr/bin/python3
"""Adds COUNT small torrents on the tracker OLD_URL to a running client, paused.

Usage: live_torrents.py transmission PORT USER PASSWORD COUNT OLD_URL [FIRST]
       live_torrents.py qbittorrent PORT USER PASSWORD COUNT OLD_URL [FIRST]
       live_torrents.py pairs PORT USER PASSWORD OLD_URL   (Transmission: "ID TRACKER_ID"
                                                           of each torrent's old tracker)

The torrents are numbered from FIRST (default 0) and have no data (their one piece hash is random), so the client
only lists them; each has its own info hash. The client listens on
127.0.0.1; nothing else is contacted.
"""
import base64
import http.cookiejar
import json
import os
import sys
import time
import urllib.request
import uuid


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"
    raise TypeError(value)


def torrent(index, old_url):
    info = {"name": "bench-%05d" % index, "length": 16384, "piece length": 16384,
            "pieces": os.urandom(20), "private": 1}
    return bencode({"announce": old_url, "info": info})


class Transmission:
    def __init__(self, port, user, password):
        self.url = "http://127.0.0.1:%s/transmission/rpc" % port
        self.auth = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self.session = ""

    def call(self, method, arguments):
        body = json.dumps({"method": method, "arguments": arguments}).encode()
        for _ in range(2):
            request = urllib.request.Request(self.url, body, {
                "X-Transmission-Session-Id": self.session, "Authorization": self.auth})
            try:
                with urllib.request.urlopen(request) as answer:
                    return json.load(answer)
            except urllib.error.HTTPError as error:
                if error.code != 409:
                    raise
                self.session = error.headers["X-Transmission-Session-Id"]
        raise RuntimeError("no session id")


def add_transmission(port, user, password, count, old_url, first):
    client = Transmission(port, user, password)
    for index in range(first, first + count):
        metainfo = base64.b64encode(torrent(index, old_url)).decode()
        client.call("torrent-add", {"metainfo": metainfo, "paused": True, "download-dir": "/tmp"})
    while len(client.call("torrent-get", {"fields": ["id"]})["arguments"]["torrents"]) < first + count:
        time.sleep(0.2)


def pairs_transmission(port, user, password, old_url):
    client = Transmission(port, user, password)
    for t in client.call("torrent-get", {"fields": ["id", "trackers"]})["arguments"]["torrents"]:
        for tracker in t["trackers"]:
            if tracker["announce"] == old_url:
                print(t["id"], tracker["id"])


def add_qbittorrent(port, user, password, count, old_url, first):
    base = "http://127.0.0.1:%s" % port
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
    login = urllib.parse.urlencode({"username": user, "password": password}).encode()
    opener.open(base + "/api/v2/auth/login", login).read()
    # Added in groups, as multipart forms of many files each.
    for start in range(first, first + count, 200):
        boundary = uuid.uuid4().hex
        parts = []
        for index in range(start, min(start + 200, first + count)):
            parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"torrents\"; "
                         b"filename=\"%d.torrent\"\r\nContent-Type: application/x-bittorrent\r\n\r\n"
                         % (boundary.encode(), index) + torrent(index, old_url) + b"\r\n")
        for name, value in (("paused", "true"), ("stopped", "true"), ("savepath", "/tmp")):
            parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                         % (boundary.encode(), name.encode(), value.encode()))
        body = b"".join(parts) + b"--%s--\r\n" % boundary.encode()
        request = urllib.request.Request(base + "/api/v2/torrents/add", body, {
            "Content-Type": "multipart/form-data; boundary=" + boundary})
        opener.open(request).read()
    while len(json.load(opener.open(base + "/api/v2/torrents/info"))) < first + count:
        time.sleep(0.2)


def main():
    kind = sys.argv[1]
    port, user, password = sys.argv[2:5]
    if kind == "transmission":
        add_transmission(port, user, password, int(sys.argv[5]), sys.argv[6], int((sys.argv[7:] or [0])[0]))
    elif kind == "qbittorrent":
        add_qbittorrent(port, user, password, int(sys.argv[5]), sys.argv[6], int((sys.argv[7:] or [0])[0]))
    elif kind == "pairs":
        pairs_transmission(port, user, password, sys.argv[5])
    else:
        sys.exit(__doc__)


main()
