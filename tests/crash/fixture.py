#!/usr/bin/python3
"""Writes a folder of torrents for the crash tests.

    fixture.py DIR OLD_URL [--small N] [--varied] [--session N [--journal wal|delete]]

Without options the folder holds the five torrents whose rewrite exercises
every way a change can tear a file:
  a-grows.torrent          the new URL is longer, so the file grows
  b-shrinks.torrent        a large unknown top-level key is dropped, so it shrinks
  c-announce-list.torrent  "announce-list" names the old tracker too
  d-large.torrent          an info dictionary over 1 MiB, written in several calls
  e-unmatched.torrent      another tracker: never touched
--small N adds N small matched torrents (s-00000.torrent ...), enough for
more than one batch. --varied leaves the five out, for folders of thousands.

--session N writes a qBittorrent session folder instead of the five: N
torrents as <hash>.torrent beside <hash>.fastresume (libtorrent's resume
data, whose "trackers" list of tiers is what the client announces to), and
torrents.db, qBittorrent's SQLite storage, with a row of resume data for each
of N more torrents. Of every three, one is on the old tracker in tier 1, one
in tier 2 only (its .torrent on another tracker) and one is not on it. A
client keeps either the files or the database; both in one folder make one
run change files and a database alike. --journal is the database's journal
mode: "wal" (the default), as newer qBittorrent versions keep it, or
"delete", the rollback journal of qBittorrent 4.5.
"""
import argparse
import hashlib
import os
import sqlite3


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


def resume(info_hash, tiers, i):
    return bencode({"file-format": "libtorrent resume file", "file-version": 1,
                    "info-hash": info_hash, "save_path": "/srv/torrents/%d" % i,
                    "qBt-category": "", "qBt-tags": [], "paused": i % 2,
                    "pieces": b"\x01" * (1 + i % 5), "trackers": tiers})


def session_torrents(old, count, first):
    """(hash hex, torrent bytes, resume bytes) of `count` torrents."""
    other = "http://other.example/announce"
    tiers = [[[old]], [[other], [old, "udp://third.example:6969"]], [[other]]]
    for i in range(first, first + count):
        record = info("session-%d" % i, pieces=1 + i % 3)
        info_hash = hashlib.sha1(bencode(record)).digest()
        announce = old if i % 3 == 0 else other
        data = bencode({"announce": announce, "info": record, "creation date": 1700000000})
        yield info_hash.hex(), data, resume(info_hash, tiers[i % 3], i)


def write_session(folder, old, count, journal):
    files = {}
    for name, data, resume_data in session_torrents(old, count, 0):
        files[name + ".torrent"] = data
        files[name + ".fastresume"] = resume_data
    # The schema that qBittorrent gives its database.
    db = sqlite3.connect(os.path.join(folder, "torrents.db"))
    db.execute("PRAGMA journal_mode = %s" % journal)
    db.execute("CREATE TABLE meta (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, value BLOB)")
    db.execute("INSERT INTO meta (name, value) VALUES ('version', 5)")
    db.execute("CREATE TABLE torrents (id INTEGER PRIMARY KEY, torrent_id BLOB NOT NULL UNIQUE, "
               "queue_position INTEGER NOT NULL DEFAULT -1, name TEXT, category TEXT, tags TEXT, "
               "target_save_path TEXT, download_path TEXT, content_layout TEXT NOT NULL, "
               "ratio_limit INTEGER NOT NULL, seeding_time_limit INTEGER NOT NULL, "
               "has_outer_pieces_priority INTEGER NOT NULL, has_seed_status INTEGER NOT NULL, "
               "operating_mode TEXT NOT NULL, stopped INTEGER NOT NULL, stop_condition TEXT, "
               "libtorrent_resume_data BLOB NOT NULL, metadata BLOB)")
    for i, (name, data, resume_data) in enumerate(session_torrents(old, count, count)):
        db.execute("INSERT INTO torrents (torrent_id, queue_position, name, content_layout, "
                   "ratio_limit, seeding_time_limit, has_outer_pieces_priority, has_seed_status, "
                   "operating_mode, stopped, libtorrent_resume_data, metadata) "
                   "VALUES (?, ?, ?, 'Original', -2000, -2, 0, 1, 'AutoManaged', 0, ?, ?)",
                   (name, i, "session-%d" % i, resume_data, data))
    db.commit()
    db.close()
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("old_url")
    parser.add_argument("--small", type=int, default=0)
    parser.add_argument("--varied", action="store_true", help="leave the five torrents out")
    parser.add_argument("--session", type=int, default=0)
    parser.add_argument("--journal", choices=("wal", "delete"), default="wal")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    old = args.old_url
    files = {}
    if args.session:
        files = write_session(args.dir, old, args.session, args.journal)
    elif not args.varied:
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
