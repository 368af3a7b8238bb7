#!/usr/bin/env bash
# rTorrent keeps each torrent in its session folder as <HASH>.torrent, whose
# announce-list (else announce) gives the trackers, beside
# <HASH>.torrent.libtorrent_resume, whose "trackers" dictionary is keyed by
# URL. A run over the session folder, client stopped, moves the client.
# Among them a torrent on the old tracker in its second tier only, with that
# tracker disabled in the client: the new one must come back disabled.
# Usage: rtorrent_test.sh ZARVEL
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
SESSION=$WORK/session
SOCKET=$WORK/rpc.socket
PEER_PORT=$(free_port)
mkdir -p "$SESSION"
# rTorrent 0.9.8 refuses a torrent without announce ("not a valid torrent")
# and reads v1 only: no trackerless torrent and no hybrid here. The torrent
# "extra" gets the old tracker added in the client (see below).
make_torrents --no-trackerless --extra --tier2
# No curses (daemon mode), XML-RPC on a local socket only, peers on
# 127.0.0.1, no DHT, PEX or UDP trackers. rTorrent has no UPnP or local peer
# discovery.
cat >"$WORK/rtorrent.rc" <<RC
session.path.set = $SESSION
directory.default.set = $DATA
network.scgi.open_local = $SOCKET
network.bind_address.set = 127.0.0.1
network.local_address.set = 127.0.0.1
network.port_range.set = $PEER_PORT-$PEER_PORT
network.port_random.set = no
dht.mode.set = disable
protocol.pex.set = no
trackers.use_udp.set = no
system.daemon.set = true
RC
give_work_to_client

rpc() { "$PY" "$CLIENTS_DIR/rtorrent_rpc.py" "$SOCKET" "$@"; }

start_client() {
  rm -f "$SOCKET"
  "${RUN_AS[@]}" env HOME="$WORK" rtorrent -n -o "import=$WORK/rtorrent.rc" >>"$WORK/client.log" 2>&1 &
  CLIENT=$!
  STARTED_PIDS+=("$CLIENT")
  wait_for 30 rpc system.client_version || fail "rtorrent did not answer on $SOCKET"
}

# A normal shutdown, which saves the session.
stop_client() {
  rpc system.shutdown.normal >/dev/null || fail "the shutdown request failed"
  wait_exit "$CLIENT" 30 || fail "rtorrent did not stop within 30 s"
}

all_checked() { [ "$(rpc count-checked)" -eq "$EXPECTED_COUNT" ]; }

start_client
for torrent in "$TORRENTS"/*.torrent; do
  rpc load.start "" "$torrent" >/dev/null || fail "rtorrent did not take $torrent"
done
# A tracker added in the client, as a user does by hand: it lives only in
# the .libtorrent_resume file ("extra_tracker"), which puts it back at load.
hash_of() {
  "$PY" -c 'import sys, libtorrent as lt
print(str(lt.torrent_info(sys.argv[1]).info_hashes().v1).upper())' "$1"
}
extra_hash=$(hash_of "$TORRENTS/extra.torrent")
rpc d.tracker.insert "$extra_hash" 1 "$OLD_URL" >/dev/null || fail "rtorrent did not add the extra tracker"
EXPECTED_OLD=$((EXPECTED_OLD + 1))
# The old tracker, in tier 2 only, disabled by hand.
tier2_hash=$(hash_of "$TORRENTS/old-tier2.torrent")
rpc disable "$tier2_hash" "$OLD_URL" || fail "rtorrent did not disable the old tracker of old-tier2"
[ "$(rpc disabled "$tier2_hash")" = "$OLD_URL" ] ||
  fail "the old tracker of old-tier2 is not disabled before the run: $(rpc disabled "$tier2_hash")"
wait_for 30 all_checked || fail "the torrents were not all checked within 30 s"
rpc list >"$WORK/before.txt"
check_before "$WORK/before.txt"
check_refused_while_running rTorrent "$CLIENT" "$SESSION"
stop_client
show_session "$SESSION"
cp -a "$SESSION" "$WORK/session-before"

check_scheme_move_twice "$SESSION"
run_zarvel "$SESSION"
check_kept_keys "$WORK/session-before" "$SESSION"
# The torrent file of "extra" does not name the old tracker; its resume file
# does, as a tracker rTorrent puts back at every start.
! grep -q -- "passkey=old" "$SESSION/$extra_hash.torrent.libtorrent_resume" ||
  fault "the resume file of extra still holds the old tracker added in the client" \
    "(extra_tracker), which rTorrent puts back at start"

start_client
wait_for 30 all_checked || fault "the torrents were not all back within 30 s"
rpc list >"$WORK/after.txt"
disabled=$(rpc disabled "$tier2_hash")
stop_client
[ "$disabled" = "$NEW_URL" ] ||
  fault "old-tier2 after the run: disabled trackers \"$disabled\", not the new URL alone"
check_after "$WORK/before.txt" "$WORK/after.txt"
cat "$WORK/after.txt"
finish
