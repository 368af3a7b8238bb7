#!/usr/bin/python3
"""Calls rTorrent's XML-RPC over SCGI on its local socket.

Usage: rtorrent_rpc.py SOCKET METHOD [ARG...]   prints the result as repr()
       rtorrent_rpc.py SOCKET list              id and trackers, a line each
       rtorrent_rpc.py SOCKET count-checked     torrents loaded and not hashing
       rtorrent_rpc.py SOCKET disable HASH URL  disables the torrent's tracker URL
       rtorrent_rpc.py SOCKET disabled HASH     the torrent's disabled trackers, a line each
"""
import socket
import sys
import xmlrpc.client


def call(path, method, *params):
    body = xmlrpc.client.dumps(params, method).encode()
    headers = b"CONTENT_LENGTH\0%d\0SCGI\0001\0REQUEST_METHOD\0POST\0" % len(body)
    request = b"%d:%s," % (len(headers), headers) + body
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.settimeout(10)
        conn.connect(path)
        conn.sendall(request)
        reply = b""
        while True:
            piece = conn.recv(65536)
            if not piece:
                break
            reply += piece
    payload = reply.split(b"\r\n\r\n", 1)[1]
    return xmlrpc.client.loads(payload.decode())[0][0]


def main():
    path, command = sys.argv[1], sys.argv[2]
    if command == "list":
        for (torrent_id,) in sorted(call(path, "d.multicall2", "", "main", "d.hash=")):
            trackers = call(path, "t.multicall", torrent_id, "", "t.url=", "t.group=")
            urls = [url for url, _ in sorted(trackers, key=lambda t: t[1])]
            print(" ".join([torrent_id.lower()] + urls))
    elif command == "count-checked":
        rows = call(path, "d.multicall2", "", "main", "d.hashing=", "d.is_hash_checked=")
        print(sum(1 for hashing, checked in rows if not hashing and checked))
    elif command == "disable":
        torrent_id, url = sys.argv[3:5]
        urls = [row[0] for row in call(path, "t.multicall", torrent_id, "", "t.url=")]
        # A tracker's target is the torrent's hash, ":t" and its index.
        call(path, "t.disable", "%s:t%d" % (torrent_id, urls.index(url)))
    elif command == "disabled":
        trackers = call(path, "t.multicall", sys.argv[3], "", "t.url=", "t.is_enabled=")
        for url, enabled in trackers:
            if not enabled:
                print(url)
    else:
        print(repr(call(path, command, *sys.argv[3:])))


main()
