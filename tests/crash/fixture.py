#!/usr/bin/python3
"""Writes a folder of torrents for the crash tests.

    fixture.py DIR OLD_URL [--small N] [--varied]

Without options the folder holds the five torrents whose rewrite exercises
every way a change can tear a file:
  a-grows.torrent          the new URL is longer, so the file grows
  b-shrinks.torrent        a large unknown top-level key is dropped, so it shrinks
  c-announce-list.torrent  "announce-list" names the old tracker too
  d-large.torrent          an info dictionary over 1 MiB, written in several calls
  e-unmatched.torrent      another tracker: never touched
--small N adds N small matched torrents (s-00000.torrent ...), enough for
more than one batch. --varied leaves the five out, for folders of thousands.
"""
import argparse
import os


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(type(value))


def info(name, pieces):
    # Piece hashes are any 20 bytes; a pattern keeps the fixture reproducible.
    blob = bytes((i * 7 + len(name)) % 256 for i in range(20 * pieces))
    return {"name": name, "piece length": 262144, "length": 262144 * pieces, "pieces": blob}


def torrent(announce, name, pieces=4, **extra):
    record = {"announce": announce, "info": info(name, pieces), "created by": "fixture",
              "creation date": 1700000000}
    record.update(extra)
    return bencode(record)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("old_url")
    parser.add_argument("--small", type=int, default=0)
    parser.add_argument("--varied", action="store_true", help="leave the five torrents out")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    old = args.old_url
    files = {}
    if not args.varied:
        files["a-grows.torrent"] = torrent(old, "grows")
        files["b-shrinks.torrent"] = torrent(old, "shrinks", **{"x-padding": b"p" * 300000})
        files["c-announce-list.torrent"] = torrent(
            old, "listed", **{"announce-list": [[old, "http://other.example/announce"],
                                                ["udp://third.example:6969"]]})
        files["d-large.torrent"] = torrent(old, "large", pieces=80000)  # 1.6 MB of hashes
        files["e-unmatched.torrent"] = torrent("http://elsewhere.example/announce", "unmatched")
    for i in range(args.small):
        # Every fifth one carries a dropped key, so sizes go both ways.
        extra = {"x-note": "n" * (i % 50)} if i % 5 == 0 else {}
        files["s-%05d.torrent" % i] = torrent(old, "small-%d" % i, pieces=1 + i % 3,
                                              comment="c" * (i % 40), **extra)
    for name, data in files.items():
        with open(os.path.join(args.dir, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
