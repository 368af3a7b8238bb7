#!/usr/bin/env bash
# qBittorrent keeps its trackers in its resume data, not in the .torrent files
# of its session: BT_backup/<id>.fastresume ("trackers") with the default
# storage, the table torrents of data/torrents.db with the SQLite storage. A
# run over the session folder, client stopped, moves the client. Among them
# a torrent whose middle tier was removed in the client: libtorrent then
# writes an empty tier ("0:") between the other two in the resume data.
# Usage: qbittorrent_test.sh ZARVEL legacy|sqlite
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
STORAGE=$2
PROFILE=$WORK/profile
WEB_PORT=$(free_port)
PEER_PORT=$(free_port)
case "$STORAGE" in
  legacy) STORAGE_TYPE=Legacy SESSION=$PROFILE/qBittorrent/data/BT_backup ;;
  sqlite) STORAGE_TYPE=SQLite SESSION=$PROFILE/qBittorrent/data ;;
  *) fail "storage: legacy or sqlite, not $STORAGE" ;;
esac
API=http://127.0.0.1:$WEB_PORT/api/v2
mkdir -p "$PROFILE/qBittorrent/config"
make_torrents --hybrid --gap
write_qbittorrent_conf "$PROFILE/qBittorrent/config/qBittorrent.conf" "$WEB_PORT" "$PEER_PORT" \
  "$STORAGE_TYPE"
give_work_to_client

api() { curl -sf --max-time 10 "$@"; }

start_client() {
  "${RUN_AS[@]}" env HOME="$WORK" qbittorrent-nox --profile="$PROFILE" >>"$WORK/client.log" 2>&1 &
  CLIENT=$!
  STARTED_PIDS+=("$CLIENT")
  wait_for 30 api "$API/app/version" || fail "qbittorrent-nox did not answer on 127.0.0.1:$WEB_PORT"
}

# A clean stop through the Web API, which writes the resume data.
stop_client() {
  api -X POST "$API/app/shutdown" >/dev/null || fail "the shutdown request failed"
  wait_exit "$CLIENT" 30 || fail "qbittorrent-nox did not stop within 30 s"
}

# Every torrent is there and none is still being checked or loaded.
all_settled() {
  api "$API/torrents/info" | "$PY" -c 'import json, sys
torrents = json.load(sys.stdin)
busy = [t for t in torrents if t["state"].startswith(("checking", "moving", "metaDL", "unknown", "missingFiles"))]
sys.exit(0 if len(torrents) == int(sys.argv[1]) and not busy else 1)' "$EXPECTED_COUNT"
}

# The snapshot, from the Web API: each torrent's id and its trackers by tier
# (the pseudo entries for DHT, PeX and LSD left out).
snapshot() {
  local hash
  for hash in $(api "$API/torrents/info" | "$PY" -c 'import json, sys
for t in json.load(sys.stdin): print(t["hash"])'); do
    api "$API/torrents/trackers?hash=$hash" | "$PY" -c 'import json, sys
trackers = [t for t in json.load(sys.stdin) if t["tier"] >= 0]
print(" ".join([sys.argv[1]] + [t["url"] for t in sorted(trackers, key=lambda t: t["tier"])]))' "$hash"
  done | sort
}

start_client
for torrent in "$TORRENTS"/*.torrent; do
  api -F "torrents=@$torrent" -F "savepath=$DATA" "$API/torrents/add" >/dev/null ||
    fail "qBittorrent did not take $torrent"
done
# The middle tier of old-gap removed, as a user does in the client.
gap_hash=$("$PY" -c 'import sys, libtorrent as lt
print(lt.torrent_info(sys.argv[1]).info_hashes().v1)' "$TORRENTS/old-gap.torrent")
middle="http://127.0.0.1:$OTHER_PORT/announce?passkey=middle"
wait_for 30 all_settled || fail "the torrents were not all checked within 30 s"
api --data-urlencode "hash=$gap_hash" --data-urlencode "urls=$middle" "$API/torrents/removeTrackers" \
  >/dev/null || fail "qBittorrent did not remove the middle tracker of old-gap"
# The tiers of old-gap's trackers, as the client numbers them.
gap_tiers() {
  api "$API/torrents/trackers?hash=$gap_hash" | "$PY" -c 'import json, sys
print(" ".join(str(t["tier"]) for t in json.load(sys.stdin) if t["tier"] >= 0))'
}
snapshot >"$WORK/before.txt"
check_before "$WORK/before.txt"
! grep -q "passkey=middle" "$WORK/before.txt" || fail "the middle tracker of old-gap is still there"
[ "$(gap_tiers)" = "0 2" ] || fail "old-gap's trackers are in tiers $(gap_tiers), not 0 and 2"
check_refused_while_running qBittorrent "$CLIENT" "$SESSION"
stop_client
show_session "$SESSION"
case "$STORAGE" in
  legacy) gap_file=$SESSION/$gap_hash.fastresume ;;
  sqlite) gap_file=$SESSION/torrents.db ;;
esac
"$PY" "$CLIENTS_DIR/session_check.py" gap "$gap_file" "$gap_hash" ||
  fail "qBittorrent wrote no empty tier for old-gap: the test cannot show what it is for"

check_scheme_move_twice "$SESSION"
run_zarvel "$SESSION"
grep -q "successfully saved file: $gap_file\$" "$WORK/zarvel.out" ||
  fault "the run did not save $gap_file, which holds old-gap with its empty tier"
"$PY" "$CLIENTS_DIR/session_check.py" gap "$gap_file" "$gap_hash" ||
  fault "the run took the empty tier out of old-gap's resume data"

start_client
wait_for 30 all_settled || fault "the torrents were not all back within 30 s"
snapshot >"$WORK/after.txt"
stop_client
check_after "$WORK/before.txt" "$WORK/after.txt"
cat "$WORK/after.txt"
finish
