#!/usr/bin/env bash
# Transmission keeps each torrent as <config>/torrents/<hash>.torrent and
# reads its trackers from there (the .resume files hold none): a run over that
# folder, daemon stopped, moves the daemon to the new tracker.
# Usage: transmission_test.sh ZARVEL
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
CONF=$WORK/config
RPC_PORT=$(free_port)
PEER_PORT=$(free_port)
SESSION=$CONF/torrents
mkdir -p "$CONF"
# Transmission 3.00 refuses v2 torrents, hybrids too: no hybrid here.
make_torrents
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

# All torrents verified and complete: every listed row is at 100%.
all_done() {
  local rows
  rows=$(remote -l | grep -c '^ *[0-9]' || true)
  [ "$rows" -eq "$EXPECTED_COUNT" ] && ! remote -l | grep '^ *[0-9]' | grep -qv ' 100% '
}

# The snapshot, from the daemon's RPC: hash and announce URLs of each torrent.
snapshot() {
  local id
  id=$(curl -s -o /dev/null -D - "http://127.0.0.1:$RPC_PORT/transmission/rpc" |
    tr -d '\r' | sed -n 's/^X-Transmission-Session-Id: //p')
  curl -sf --max-time 10 -H "X-Transmission-Session-Id: $id" \
    -d '{"method":"torrent-get","arguments":{"fields":["hashString","trackers"]}}' \
    "http://127.0.0.1:$RPC_PORT/transmission/rpc" |
    "$PY" -c 'import json, sys
for t in json.load(sys.stdin)["arguments"]["torrents"]:
    urls = [x["announce"] for x in sorted(t["trackers"], key=lambda x: (x["tier"], x["id"]))]
    print(" ".join([t["hashString"]] + urls))' | sort
}

start_daemon
for torrent in "$TORRENTS"/*.torrent; do
  remote -a "$torrent" -w "$DATA" >/dev/null || fail "transmission-remote could not add $torrent"
done
wait_for 30 all_done || fail "the torrents were not all verified within 30 s"
snapshot >"$WORK/before.txt"
check_before "$WORK/before.txt"
stop_daemon
show_session "$SESSION"
ls -la "$CONF/resume"

run_zarvel "$SESSION"

start_daemon
wait_for 30 all_done || fail "the torrents were not all back within 30 s"
snapshot >"$WORK/after.txt"
stop_daemon
check_after "$WORK/before.txt" "$WORK/after.txt"
cat "$WORK/after.txt"
echo "ok"
