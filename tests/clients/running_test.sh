#!/usr/bin/env bash
# A client that runs writes its session over when it stops, so a change run
# over its session folder must leave the folder alone and exit with 3. Here
# the clients leave no trace that names their folder: qBittorrent keeps its
# profile under XDG_CONFIG_HOME and XDG_DATA_HOME (the data folder reached
# through a link, and named to zarvel by its real path), Transmission leaves
# no lock at all. Only their processes tell.
# Usage: running_test.sh ZARVEL
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
HOME_DIR=$WORK/home
mkdir -p "$HOME_DIR" "$WORK/xdg-config/qBittorrent" "$WORK/xdg-config/transmission-daemon" "$WORK/disk"
ln -s "$WORK/disk" "$WORK/share-link"
make_torrents

WEB_PORT=$(free_port)
QBT_PEER_PORT=$(free_port)
API=http://127.0.0.1:$WEB_PORT/api/v2
write_qbittorrent_conf "$WORK/xdg-config/qBittorrent/qBittorrent.conf" "$WEB_PORT" "$QBT_PEER_PORT"

RPC_PORT=$(free_port)
TR_PEER_PORT=$(free_port)
cat >"$WORK/xdg-config/transmission-daemon/settings.json" <<JSON
{"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "port-forwarding-enabled": false,
 "utp-enabled": false, "blocklist-enabled": false,
 "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1", "rpc-bind-address": "127.0.0.1",
 "rpc-whitelist": "127.0.0.1", "rpc-authentication-required": false,
 "rpc-port": $RPC_PORT, "peer-port": $TR_PEER_PORT, "peer-port-random-on-start": false}
JSON
give_work_to_client

# Both clients see the same home and XDG folders; neither is told a profile
# or configuration folder on its command line.
CLIENT_ENV=(env HOME="$HOME_DIR" XDG_CONFIG_HOME="$WORK/xdg-config" XDG_DATA_HOME="$WORK/share-link")

api() { curl -sf --max-time 10 "$@"; }
qbt_settled() {
  api "$API/torrents/info" | "$PY" -c 'import json, sys
torrents = json.load(sys.stdin)
busy = [t for t in torrents if t["state"].startswith(("checking", "moving", "metaDL", "unknown", "missingFiles"))]
sys.exit(0 if len(torrents) == int(sys.argv[1]) and not busy else 1)' "$EXPECTED_COUNT"
}
# Every torrent has its resume data in the folder, on the old tracker.
resume_written() {
  [ "$(grep -l -- "passkey=old" "$1"/*.fastresume 2>/dev/null | wc -l)" -eq "$EXPECTED_OLD" ]
}

remote() { transmission-remote "127.0.0.1:$RPC_PORT" "$@"; }
tr_done() {
  local rows
  rows=$(remote -l | grep -c '^ *[0-9]' || true)
  [ "$rows" -eq "$EXPECTED_COUNT" ] && ! remote -l | grep '^ *[0-9]' | grep -qv ' 100% '
}

# check_left_alone CLIENT PID SESSION: the change run over SESSION, its
# client running, exits with 3, names the client and changes no byte there.
check_left_alone() {
  local client=$1 pid=$2 session=$3 before=$WORK/sums-before.txt after=$WORK/sums-after.txt
  (cd "$session" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$before"
  [ -s "$before" ] || fail "no files in $session"
  check_refused_while_running "$client" "$pid" "$session"
  [ "$(grep -c "skip folder: " "$WORK/running.out")" -eq 1 ] || fail "not one skip line for $session"
  grep -q "skip folder: .*, $client is running as process $pid " "$WORK/running.out" ||
    fail "the skip line does not name $client and process $pid"
  (cd "$session" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$after"
  diff -u "$before" "$after" >&2 || fail "files in $session changed under the running $client"
}

note "qbittorrent-nox with XDG_CONFIG_HOME and XDG_DATA_HOME set"
"${RUN_AS[@]}" "${CLIENT_ENV[@]}" qbittorrent-nox >>"$WORK/qbittorrent.log" 2>&1 &
QBT=$!
STARTED_PIDS+=("$QBT")
wait_for 30 api "$API/app/version" || fail "qbittorrent-nox did not answer on 127.0.0.1:$WEB_PORT"
for torrent in "$TORRENTS"/*.torrent; do
  api -F "torrents=@$torrent" -F "savepath=$DATA" "$API/torrents/add" >/dev/null ||
    fail "qBittorrent did not take $torrent"
done
wait_for 30 qbt_settled || fail "the torrents were not all checked within 30 s"
QBT_SESSION=$WORK/disk/qBittorrent/BT_backup
wait_for 30 resume_written "$QBT_SESSION" || fail "qBittorrent wrote no resume data in $QBT_SESSION"
show_session "$QBT_SESSION"
check_left_alone qBittorrent "$QBT" "$QBT_SESSION"

note "transmission-daemon with XDG_CONFIG_HOME set"
"${RUN_AS[@]}" "${CLIENT_ENV[@]}" transmission-daemon -f -T --rpc-bind-address 127.0.0.1 \
  -p "$RPC_PORT" -P "$TR_PEER_PORT" -O -Y -M -i 127.0.0.1 --log-error >>"$WORK/daemon.log" 2>&1 &
DAEMON=$!
STARTED_PIDS+=("$DAEMON")
wait_for 20 remote -l || fail "transmission-daemon did not answer on 127.0.0.1:$RPC_PORT"
for torrent in "$TORRENTS"/old-*.torrent; do
  remote -a "$torrent" -w "$DATA" >/dev/null || fail "transmission-remote could not add $torrent"
done
EXPECTED_COUNT=$EXPECTED_OLD
wait_for 30 tr_done || fail "the torrents were not all verified within 30 s"
TR_SESSION=$WORK/xdg-config/transmission-daemon/torrents
show_session "$TR_SESSION"
check_left_alone Transmission "$DAEMON" "$TR_SESSION"
echo "ok"
