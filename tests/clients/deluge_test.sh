#!/usr/bin/env bash
# Deluge 2 keeps its trackers in state/torrents.state (a pickle, read first at
# start-up) and state/torrents.fastresume (bencoded resume data per torrent):
# a run over the state folder, daemon stopped, moves the daemon.
# Usage: deluge_test.sh ZARVEL
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
CONF=$WORK/config
UI_PORT=$(free_port)
PEER_PORT=$(free_port)
SESSION=$CONF/state
mkdir -p "$CONF"
make_torrents --hybrid
# Peers and the UI on 127.0.0.1 only; no DHT, LSD, UPnP, NAT-PMP, PEX, and no
# check for a new release.
cat >"$CONF/core.conf" <<JSON
{"file": 1, "format": 1}{
  "dht": false, "lsd": false, "upnp": false, "natpmp": false, "utpex": false,
  "new_release_check": false, "random_port": false,
  "listen_ports": [$PEER_PORT, $PEER_PORT], "listen_interface": "127.0.0.1",
  "outgoing_interface": "lo", "download_location": "$DATA", "queue_new_to_top": false,
  "max_active_limit": -1, "max_active_seeding": -1, "max_active_downloading": -1
}
JSON
# The local account the RPC helper logs in with; written before the daemon
# starts, so that neither side makes one of its own.
echo "localclient:$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n'):10" >"$CONF/auth"
chmod 600 "$CONF/auth"
give_work_to_client

# One RPC session per phase (see deluge_rpc.py): add (first phase only), wait
# for the checks, list, shut the daemon down cleanly, which writes
# torrents.state and torrents.fastresume.
rpc_phase() { "$PY" "$CLIENTS_DIR/deluge_rpc.py" "$CONF" "$UI_PORT" "$EXPECTED_COUNT" "$@"; }

start_daemon() {
  "${RUN_AS[@]}" env HOME="$WORK" deluged -d -c "$CONF" -u 127.0.0.1 -p "$UI_PORT" -i 127.0.0.1 \
    -L warning >>"$WORK/daemon.log" 2>&1 &
  DAEMON=$!
  STARTED_PIDS+=("$DAEMON")
}

stop_daemon() { wait_exit "$DAEMON" 30 || fail "deluged did not stop within 30 s"; }

start_daemon
rpc_phase --keep-running "$DATA" "$TORRENTS"/*.torrent >"$WORK/before.txt" ||
  fail "the first session with deluged failed"
check_before "$WORK/before.txt"
check_refused_while_running Deluge "$DAEMON" "$SESSION"
"$PY" "$CLIENTS_DIR/deluge_rpc.py" "$CONF" "$UI_PORT" shutdown || fail "the shutdown request failed"
stop_daemon
show_session "$SESSION"

check_scheme_move_twice "$SESSION"
run_zarvel "$SESSION"

start_daemon
rpc_phase >"$WORK/after.txt" || fail "the second session with deluged failed"
stop_daemon
check_after "$WORK/before.txt" "$WORK/after.txt"
cat "$WORK/after.txt"
finish
