#!/usr/bin/python3
"""Drives a deluged through its own RPC for one phase of the client test:
connects (the daemon may still be starting), adds the given torrents, waits
until COUNT torrents are there and checked, prints each torrent's id and
trackers by tier (a line each, sorted), then shuts the daemon down cleanly
(unless --keep-running), which writes its state. One process for all of it:
loading the RPC client costs seconds.

Usage: deluge_rpc.py CONFIG_DIR PORT COUNT [SAVE_PATH TORRENT...]
       deluge_rpc.py CONFIG_DIR PORT COUNT --keep-running [SAVE_PATH TORRENT...]
       deluge_rpc.py CONFIG_DIR PORT shutdown
The user and password are the daemon's local ones, from its auth file.
"""
import base64
import os
import sys
import time

from deluge import configmanager
from deluge.common import get_localhost_auth
from deluge.ui.client import client
from twisted.internet import defer, reactor, task

TIMEOUT = 30  # seconds for each wait: the daemon to answer, the checks to end
BUSY = ("Checking", "Allocating", "Moving")


@defer.inlineCallbacks
def connect(port):
    user, password = get_localhost_auth()
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            yield client.connect("127.0.0.1", port, user, password)
            return
        except Exception:
            if time.monotonic() > deadline:
                raise RuntimeError("deluged did not answer on 127.0.0.1:%d" % port)
            yield task.deferLater(reactor, 0.2, lambda: None)


@defer.inlineCallbacks
def add(save_path, paths):
    for path in paths:
        with open(path, "rb") as torrent:
            dump = base64.b64encode(torrent.read())
        added = yield client.core.add_torrent_file(
            os.path.basename(path), dump, {"download_location": save_path})
        if not added:
            raise RuntimeError("deluged did not take " + path)


@defer.inlineCallbacks
def wait_checked(count):
    deadline = time.monotonic() + TIMEOUT
    while True:
        status = yield client.core.get_torrents_status({}, ["state"])
        if len(status) == count and all(s["state"] not in BUSY for s in status.values()):
            return
        if time.monotonic() > deadline:
            raise RuntimeError("%d torrents, not %d checked ones, after %d s" % (len(status), count, TIMEOUT))
        yield task.deferLater(reactor, 0.2, lambda: None)


@defer.inlineCallbacks
def run(port, count, to_add):
    yield connect(port)
    if count == "shutdown":
        yield client.daemon.shutdown()
        return
    keep_running = to_add[:1] == ["--keep-running"]
    to_add = to_add[1:] if keep_running else to_add
    count = int(count)
    if to_add:
        yield add(to_add[0], to_add[1:])
    yield wait_checked(count)
    status = yield client.core.get_torrents_status({}, ["trackers"])
    for torrent_id in sorted(status):
        trackers = sorted(status[torrent_id]["trackers"], key=lambda t: t["tier"])
        print(" ".join([torrent_id] + [t["url"] for t in trackers]))
    if keep_running:
        yield client.disconnect()
    else:
        yield client.daemon.shutdown()


def main():
    config_dir, port, count = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    configmanager.set_config_dir(config_dir)
    outcome = {"status": 0}

    def failed(failure):
        sys.stderr.write("deluge_rpc: %s\n" % failure.getErrorMessage())
        outcome["status"] = 1

    def start():
        done = run(port, count, sys.argv[4:])
        done.addErrback(failed)
        done.addBoth(lambda _: reactor.stop())

    reactor.callWhenRunning(start)
    reactor.run()
    sys.exit(outcome["status"])


main()
