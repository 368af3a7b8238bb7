#!/usr/bin/python3
"""Audits the order of a change run's file work from its system call trace.

    audit.py TRACE --cwd DIR --backup DIR

TRACE is the output of `strace -f -y -s 65536 -o TRACE` over one change run
started in --cwd. For each torrent the run logged as saved:
  - its backup's last write, or the link that makes the torrent's own file
    its backup, comes before a durability barrier that comes before the
    torrent's first change (the backup holds the old bytes on disk before
    anything touches the torrent);
  - the torrent is changed by renaming a file over it, never written in
    place, and that file's last write comes before a barrier that comes
    before the rename;
  - the "successfully saved" line is written after the rename.
And a barrier comes after the last rename and before the summary is
written to standard output.

A barrier for a file is sync(), syncfs() on any descriptor of its file
system, or fsync()/fdatasync() of the file itself (for a new file, such as
a backup, together with one of its folder, which makes its name durable).
A rename is made durable by sync(), syncfs(), or fsync() of its folder.
Prints one line per fault and exits 1 when there is any.
"""
import argparse
import collections
import os
import re
import sys

LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (.*)$")
FD = re.compile(r"^(?:\d+|AT_FDCWD)<(.*)>$")
WRITES = {"write": 0, "writev": 0, "pwrite64": 0, "pwritev": 0, "pwritev2": 0, "ftruncate": 0,
          "fallocate": 0, "sendfile": 0, "copy_file_range": 2, "splice": 2}


def split_args(text):
    """Top-level arguments of a call, minding quotes and brackets."""
    args, current, depth, quoted, i = [], [], 0, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                current.append(text[i:i + 2])
                i += 2
                continue
            quoted = c != '"'
        elif c == '"':
            quoted = True
        elif c in "[{(<":
            depth += 1
        elif c in "]})>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append("".join(current).strip())
            current = []
            i += 1
            continue
        current.append(c)
        i += 1
    if current:
        args.append("".join(current).strip())
    return args


def fd_path(arg):
    m = FD.match(arg)
    return m.group(1) if m else None


def string(arg):
    m = re.match(r'^"(.*)"(\.\.\.)?$', arg, re.S)
    return m.group(1) if m else ""


def parse(trace, cwd):
    """The events of the trace that matter, each with its line number."""
    writes = collections.defaultdict(list)  # path -> lines
    barriers = []  # (line, kind, path): kind "all", "fs" or "file"
    renames = []  # (line, from, to)
    summary = None
    logged = []  # (line, text written to stderr)

    def resolve(dirfd, name):
        name = string(name)
        if name.startswith("/"):
            return os.path.normpath(name)
        base = fd_path(dirfd) if dirfd else cwd
        return os.path.normpath(os.path.join(base or cwd, name))

    with open(trace, errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = LINE.match(line.rstrip("\n"))
            if not m or m.group(4).startswith("-1 "):
                continue
            call, args = m.group(2), split_args(m.group(3))
            if call in WRITES and len(args) > WRITES[call]:
                path = fd_path(args[WRITES[call]])
                if path:
                    writes[path].append(number)
                if call == "write" and args[0].startswith("1<") and "Summary: " in args[1]:
                    summary = summary or number
                if call == "write" and args[0].startswith("2<"):
                    logged.append((number, string(args[1])))
            elif call in ("openat", "open") and "O_TRUNC" in m.group(3):
                path = fd_path(m.group(4))
                if path:
                    writes[path].append(number)
            elif call == "link":
                writes[resolve(None, args[1])].append(number)
            elif call == "linkat":
                writes[resolve(args[2], args[3])].append(number)
            elif call in ("fsync", "fdatasync"):
                barriers.append((number, "file", fd_path(args[0])))
            elif call == "syncfs":
                barriers.append((number, "fs", fd_path(args[0])))
            elif call == "sync":
                barriers.append((number, "all", None))
            elif call == "rename":
                renames.append((number, resolve(None, args[0]), resolve(None, args[1])))
            elif call in ("renameat", "renameat2"):
                renames.append((number, resolve(args[0], args[1]), resolve(args[2], args[3])))
    return writes, barriers, renames, summary, logged


def device(path):
    while path and not os.path.exists(path):
        path = os.path.dirname(path)
    return os.stat(path or "/").st_dev


def synced(barriers, lo, hi, path, kind_ok):
    """Whether a barrier between lines lo and hi covers path."""
    for line, kind, target in barriers:
        if lo < line < hi and (kind == "all" or (kind == "fs" and target and
                                                 device(target) == device(path)) or
                               (kind == "file" and kind_ok(target))):
            return True
    return False


def file_synced(barriers, lo, hi, path, new_name):
    """A file's bytes, and for a new name its folder entry too, are on disk."""
    if synced(barriers, lo, hi, path, lambda t: False):
        return True
    if not synced(barriers, lo, hi, path, lambda t: t == path):
        return False
    folder = os.path.dirname(path)
    return not new_name or synced(barriers, lo, hi, path, lambda t: t == folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("trace")
    parser.add_argument("--cwd", required=True)
    parser.add_argument("--backup", required=True)
    args = parser.parse_args()
    cwd = os.path.realpath(args.cwd)
    backup_dir = os.path.join(cwd, args.backup)
    writes, barriers, renames, summary, logged = parse(args.trace, cwd)

    faults = []
    saved = []
    for line, text in logged:
        for m in re.finditer(r"successfully saved file: (.*?)\\n", text):
            saved.append((line, os.path.normpath(os.path.join(cwd, m.group(1)))))
    if not saved:
        faults.append("no torrent was logged as saved: nothing to audit")

    last_rename = 0  # the last change of any torrent
    for logged_line, torrent in saved:
        name = os.path.basename(torrent)
        onto = [(line, source) for line, source, target in renames if target == torrent]
        in_place = writes.get(torrent, [])
        if in_place:
            faults.append("%s: written in place (line %d)" % (name, in_place[0]))
        if not onto:
            faults.append("%s: saved, but no file was renamed over it" % name)
        if not onto and not in_place:
            continue
        first_change = min([line for line, _ in onto[:1]] + in_place)
        last_change = max([line for line, _ in onto[-1:]] + in_place)
        last_rename = max(last_rename, last_change)

        backup = os.path.join(backup_dir, name)
        backup_writes = [w for w in writes.get(backup, []) if w < first_change]
        if not backup_writes:
            faults.append("%s: its backup was not written before the torrent changed" % name)
        elif not file_synced(barriers, backup_writes[-1], first_change, backup, True):
            faults.append("%s: no barrier between the backup's last write (line %d) and the "
                          "torrent's first change (line %d)" % (name, backup_writes[-1],
                                                                 first_change))
        if not onto:
            continue
        rename_line, source = onto[-1]
        source_writes = [w for w in writes.get(source, []) if w < rename_line]
        if not source_writes:
            faults.append("%s: the file renamed over it (%s) was never written" % (name, source))
        elif not file_synced(barriers, source_writes[-1], rename_line, source, False):
            faults.append("%s: no barrier between the last write of %s (line %d) and its rename "
                          "(line %d)" % (name, os.path.basename(source), source_writes[-1],
                                         rename_line))
        if logged_line < rename_line:
            faults.append("%s: logged as saved (line %d) before its rename (line %d)" % (
                name, logged_line, rename_line))

    if summary is None:
        faults.insert(0, "no summary was written to standard output")
    elif last_rename:
        folders = {os.path.dirname(t) for _, t in saved}
        for folder in sorted(folders):
            if not synced(barriers, last_rename, summary, folder, lambda t: t == folder):
                faults.insert(0, "no barrier for %s between the last change (line %d) and the "
                              "summary (line %d)" % (folder, last_rename, summary))

    for fault in faults[:30]:
        print(fault)
    if len(faults) > 30:
        print("... and %d more" % (len(faults) - 30))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
