#!/usr/bin/env bash
# Transmission keeps each torrent as <config>/torrents/<hash>.torrent and
# reads its trackers from there (the .resume files hold none): a run over that
# folder, daemon stopped, moves the daemon to the new tracker. Among them a
# torrent on the old tracker in its second tier only, and a magnet link still
# waiting for its metadata, which Transmission keeps as a .torrent of its own
# making: "announce" and "magnet-info", no "info". Before the move, a
# scheme-only move runs twice over the session.
# Usage: transmission_test.sh ZARVEL
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
CONF=$WORK/config
RPC_PORT=$(free_port)
PEER_PORT=$(free_port)
SESSION=$CONF/torrents
mkdir -p "$CONF"
# Transmission 3.00 refuses v2 torrents, hybrids too: no hybrid here.
make_torrents --tier2
# The magnet link: an info hash no peer has, so its metadata never comes.
MAGNET_HASH=$(printf 'zarvel magnet test' | sha1sum | cut -c1-40)
MAGNET="magnet:?xt=urn:btih:$MAGNET_HASH&dn=awaiting&tr=$("$PY" -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1], safe=""))' "$OLD_URL")"
EXPECTED_COUNT=$((EXPECTED_COUNT + 1))
EXPECTED_OLD=$((EXPECTED_OLD + 1))
cat >"$CONF/settings.json" <<JSON
{"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "port-forwarding-enabled": false,
 "utp-enabled": false, "blocklist-enabled": false,
 "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1", "rpc-bind-address": "127.0.0.1",
 "rpc-whitelist": "127.0.0.1", "rpc-authentication-required": false,
 "rpc-port": $RPC_PORT, "peer-port": $PEER_PORT, "peer-port-random-on-start": false}
JSON
give_work_to_client

remote() { transmission-remote "127.0.0.1:$RPC_PORT" "$@"; }

start_daemon() {
  "${RUN_AS[@]}" env HOME="$WORK" transmission-daemon -f -g "$CONF" -T --rpc-bind-address 127.0.0.1 \
    -p "$RPC_PORT" -P "$PEER_PORT" -O -Y -M -i 127.0.0.1 --log-error >>"$WORK/daemon.log" 2>&1 &
  DAEMON=$!
  STARTED_PIDS+=("$DAEMON")
  wait_for 20 remote -l || fail "transmission-daemon did not answer on 127.0.0.1:$RPC_PORT"
}

stop_daemon() {
  kill -TERM "$DAEMON"
  wait_exit "$DAEMON" 30 || fail "transmission-daemon did not stop within 30 s"
}

# torrent_get FIELD...: the daemon's torrent-get answer, as JSON.
torrent_get() {
  local id fields
  id=$(curl -s -o /dev/null -D - "http://127.0.0.1:$RPC_PORT/transmission/rpc" |
    tr -d '\r' | sed -n 's/^X-Transmission-Session-Id: //p')
  fields=$(printf '"%s",' "$@")
  curl -sf --max-time 10 -H "X-Transmission-Session-Id: $id" \
    -d '{"method":"torrent-get","arguments":{"fields":['"${fields%,}"']}}' \
    "http://127.0.0.1:$RPC_PORT/transmission/rpc"
}

# All torrents there, and every one that has its metadata verified and
# complete (the magnet link never gets its metadata).
all_done() {
  torrent_get hashString metadataPercentComplete percentDone status | "$PY" -c 'import json, sys
torrents = json.load(sys.stdin)["arguments"]["torrents"]
busy = [t for t in torrents if t["metadataPercentComplete"] == 1 and (t["percentDone"] < 1 or t["status"] in (1, 2))]
sys.exit(0 if len(torrents) == int(sys.argv[1]) and not busy else 1)' "$EXPECTED_COUNT"
}

# The snapshot, from the daemon's RPC: hash and announce URLs of each torrent.
snapshot() {
  torrent_get hashString trackers | "$PY" -c 'import json, sys
for t in json.load(sys.stdin)["arguments"]["torrents"]:
    urls = [x["announce"] for x in sorted(t["trackers"], key=lambda x: (x["tier"], x["id"]))]
    print(" ".join([t["hashString"]] + urls))' | sort
}

start_daemon
for torrent in "$TORRENTS"/*.torrent; do
  remote -a "$torrent" -w "$DATA" >/dev/null || fail "transmission-remote could not add $torrent"
done
remote -a "$MAGNET" -w "$DATA" >/dev/null || fail "transmission-remote could not add the magnet link"
remote -t "$MAGNET_HASH" -S >/dev/null || fail "transmission-remote could not stop the magnet link"
wait_for 30 all_done || fail "the torrents were not all verified within 30 s"
snapshot >"$WORK/before.txt"
check_before "$WORK/before.txt"
stop_daemon
show_session "$SESSION"
ls -la "$CONF/resume"
magnet_file=$(grep -l "magnet-info" "$SESSION"/*.torrent) ||
  fail "the stopped magnet link left no .torrent holding \"magnet-info\" in $SESSION"
note "the magnet link's file: $(cat -v "$magnet_file")"
cp -a "$SESSION" "$WORK/session-before"

check_scheme_move_twice "$SESSION"
run_zarvel "$SESSION"
check_kept_keys "$WORK/session-before" "$SESSION"
grep -q "magnet-info" "$magnet_file" || fault "the magnet link's file lost its \"magnet-info\""

start_daemon
# A torrent the daemon refused never comes back: the comparison below says which.
wait_for 30 all_done || fault "the torrents were not all back within 30 s"
snapshot >"$WORK/after.txt"
stop_daemon
grep -q "Invalid metadata" "$WORK/daemon.log" && fault "the daemon refused a torrent at start:" \
  "$(grep "Invalid metadata" "$WORK/daemon.log")"
check_after "$WORK/before.txt" "$WORK/after.txt"
cat "$WORK/after.txt"
finish
