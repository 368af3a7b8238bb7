#!/usr/bin/python3
"""Checks a client's session files against what they held before a run.

Usage:
  session_check.py kept-keys BEFORE_DIR AFTER_DIR
      every top-level key of each .torrent in BEFORE_DIR, "announce" and
      "announce-list" aside, is in the same file of AFTER_DIR, byte for byte
  session_check.py backups-match ORIGINAL_DIR BACKUP_DIR
      every file in BACKUP_DIR holds what its namesake in ORIGINAL_DIR held
      before any run (a torrents.db: the same rows)
  session_check.py gap FILE|torrents.db HASH
      the "trackers" list of the torrent's resume data has an empty entry
      (the "0:" that libtorrent writes for a tier with no tracker left)
Prints one line per fault and exits 1 when there is any.
"""
import os
import sqlite3
import sys


def skip(data, at):
    """The offset just past the bencoded value that starts at `at`."""
    lead = data[at:at + 1]
    if lead == b"i":
        return data.index(b"e", at) + 1
    if lead in (b"l", b"d"):
        at += 1
        while data[at:at + 1] != b"e":
            at = skip(data, at)
        return at + 1
    colon = data.index(b":", at)
    return colon + 1 + int(data[at:colon])


def string_at(data, at):
    colon = data.index(b":", at)
    end = colon + 1 + int(data[at:colon])
    return data[colon + 1:end], end


def top_level(data):
    """The raw bytes of each top-level value of a bencoded dictionary."""
    values = {}
    at = 1
    while data[at:at + 1] != b"e":
        key, at = string_at(data, at)
        end = skip(data, at)
        values[key] = data[at:end]
        at = end
    return values


def list_items(data):
    at, items = 1, []
    while data[at:at + 1] != b"e":
        end = skip(data, at)
        items.append(data[at:end])
        at = end
    return items


def read(path):
    with open(path, "rb") as f:
        return f.read()


def kept_keys(before_dir, after_dir):
    faults = []
    for name in sorted(os.listdir(before_dir)):
        if not name.endswith(".torrent"):
            continue
        before = top_level(read(os.path.join(before_dir, name)))
        after_path = os.path.join(after_dir, name)
        if not os.path.exists(after_path):
            faults.append("%s: gone after the run" % name)
            continue
        after = top_level(read(after_path))
        for key, value in sorted(before.items()):
            if key in (b"announce", b"announce-list"):
                continue
            if key not in after:
                faults.append("%s: key %r dropped by the run" % (name, key.decode(errors="replace")))
            elif after[key] != value:
                faults.append("%s: key %r changed by the run" % (name, key.decode(errors="replace")))
    return faults


def db_rows(path):
    # Read-only through a URI, so that checking leaves the file as it was.
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        return sorted(db.execute("SELECT * FROM torrents"))


def backups_match(original_dir, backup_dir):
    faults = []
    names = sorted(os.listdir(backup_dir))
    if not names:
        faults.append("no backup in %s" % backup_dir)
    for name in names:
        original = os.path.join(original_dir, name)
        backup = os.path.join(backup_dir, name)
        if not os.path.exists(original):
            faults.append("%s: a backup of no file of the session" % name)
        elif name == "torrents.db":
            if db_rows(backup) != db_rows(original):
                faults.append("%s: the backup's rows are not the rows before the first run" % name)
        elif read(backup) != read(original):
            faults.append("%s: the backup is not the file before the first run (%d bytes, was %d)" % (
                name, len(read(backup)), len(read(original))))
    return faults


def resume_data(path, info_hash):
    if os.path.basename(path) != "torrents.db":
        return read(path)
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        row = db.execute("SELECT libtorrent_resume_data FROM torrents WHERE torrent_id = ?",
                         (info_hash,)).fetchone()
    return bytes(row[0]) if row else None


def gap(path, info_hash):
    data = resume_data(path, info_hash)
    if data is None:
        return ["%s: no resume data of %s" % (path, info_hash)]
    trackers = top_level(data).get(b"trackers")
    if trackers is None:
        return ["%s: the resume data of %s has no trackers" % (path, info_hash)]
    if b"0:" not in list_items(trackers):
        return ["%s: no empty tier in the trackers of %s: %r" % (path, info_hash, trackers)]
    print("%s: trackers of %s: %s" % (path, info_hash, trackers.decode(errors="replace")))
    return []


def main():
    command, args = sys.argv[1], sys.argv[2:]
    checks = {"kept-keys": kept_keys, "backups-match": backups_match, "gap": gap}
    faults = checks[command](*args)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


main()
