#!/usr/bin/env bash
# rTorrent moved while it runs, through its XML-RPC: over SCGI on a TCP port,
# over SCGI on a Unix socket, and through an HTTPS front with a password
# (rtorrent+https, a small relay here in place of a web server). rTorrent
# can neither remove nor rename a tracker: a move disables the old one and
# adds the new one in its group, so a snapshot holds the enabled trackers
# alone, as "T<group>|URL".
# Usage: rtorrent_live_test.sh ZARVEL
source "$(dirname "$0")/lib.sh"
ZARVEL=$1
command -v openssl >/dev/null || fail "openssl missing"
SESSION=$WORK/session
SOCKET=$WORK/rpc.socket
SCGI_PORT=$(free_port)
PEER_PORT=$(free_port)
mkdir -p "$SESSION"
# rTorrent 0.9.8 refuses a torrent without a tracker: no trackerless one.
make_torrents --no-trackerless --tier2 --twice --with-new="$NEW_URL"
# A magnet on the old tracker, its metadata never to come.
MAGNET_HASH=00112233445566778899aabbccddeeff00112233
MAGNET="magnet:?xt=urn:btih:$MAGNET_HASH&dn=awaiting&tr=$("$PY" -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1], safe=""))' "$OLD_URL")"
MOVED=$((EXPECTED_OLD + 1))
EXPECTED_COUNT=$((EXPECTED_COUNT + 1))
# old-http's old tracker is disabled by hand: the snapshot leaves it out.
EXPECTED_OLD=$((MOVED - 1))

# write_rc SESSION SCGI_LINE: no curses, peers on 127.0.0.1, no DHT, PEX or
# UDP trackers; rTorrent has no UPnP or local peer discovery.
write_rc() {
  cat >"$WORK/rtorrent.rc" <<RC
session.path.set = $1
directory.default.set = $DATA
$2
network.bind_address.set = 127.0.0.1
network.local_address.set = 127.0.0.1
network.port_range.set = $PEER_PORT-$PEER_PORT
network.port_random.set = no
dht.mode.set = disable
protocol.pex.set = no
trackers.use_udp.set = no
system.daemon.set = true
RC
}
give_work_to_client

rpc() { "$PY" "$CLIENTS_DIR/rtorrent_rpc.py" "$RPC" "$@"; }

# start_client tcp|unix [SESSION]: rTorrent with its SCGI on 127.0.0.1 or on
# the socket, its session in SESSION (default $SESSION).
start_client() {
  if [ "$1" = tcp ]; then
    write_rc "${2:-$SESSION}" "network.scgi.open_port = 127.0.0.1:$SCGI_PORT"
    RPC=127.0.0.1:$SCGI_PORT
  else
    write_rc "${2:-$SESSION}" "network.scgi.open_local = $SOCKET"
    RPC=$SOCKET
  fi
  rm -f "$SOCKET"
  "${RUN_AS[@]}" env HOME="$WORK" rtorrent -n -o "import=$WORK/rtorrent.rc" >>"$WORK/client.log" 2>&1 &
  CLIENT=$!
  STARTED_PIDS+=("$CLIENT")
  wait_for 30 rpc system.client_version || fail "rtorrent did not answer on $RPC"
}

# A normal shutdown, which saves the session.
stop_client() {
  rpc system.shutdown.normal >/dev/null || fail "the shutdown request failed"
  wait_exit "$CLIENT" 30 || fail "rtorrent did not stop within 30 s"
}

all_checked() { [ "$(rpc count-checked)" -eq "$EXPECTED_COUNT" ]; }

hash_of() {
  "$PY" -c 'import sys, libtorrent as lt
print(str(lt.torrent_info(sys.argv[1]).info_hashes().v1).upper())' "$1"
}

# live RUN_NAME URL [zarvel options]: run_zarvel_live, its output kept as
# $WORK/live-RUN_NAME.out.
live() {
  local name=$1
  shift
  run_zarvel_live "$@"
  cp "$WORK/live.out" "$WORK/live-$name.out"
}

# expect_status STATUS WHAT: the last run's exit status.
expect_status() {
  [ "$LIVE_STATUS" -eq "$1" ] || fault "$2: exit status $LIVE_STATUS, not $1"
}

# unchanged WHAT: the client holds what it held before the runs.
unchanged() {
  rpc live-list >"$WORK/now.txt"
  diff -u "$WORK/before.txt" "$WORK/now.txt" >&2 || fault "$1 changed the client's trackers"
}

# nothing_moved WHAT: the last run found nothing to move.
nothing_moved() {
  ! grep -qE "successfully moved torrent: |would move torrent: " "$WORK/live.out" ||
    fault "$1 moved torrents again"
}

start_client tcp
for torrent in "$TORRENTS"/*.torrent; do
  rpc load.start "" "$torrent" >/dev/null || fail "rtorrent did not take $torrent"
done
rpc load.start "" "$MAGNET" >/dev/null || fail "rtorrent did not take the magnet"
http_hash=$(hash_of "$TORRENTS/old-http.torrent")
rpc disable "$http_hash" "$OLD_URL" || fail "rtorrent did not disable the old tracker of old-http"
wait_for 30 all_checked || fail "the torrents were not all checked within 30 s"
rpc live-list >"$WORK/before.txt"
check_before "$WORK/before.txt"
cat "$WORK/before.txt"
# Every tracker, the disabled ones too, for the move made on the session.
rpc list >"$WORK/before-all.txt"
TCP_URL=rtorrent+scgi://127.0.0.1:$SCGI_PORT

live dry "$TCP_URL" -n
expect_status 0 "the dry run"
unchanged "the dry run"
[ ! -e "$WORK/backup-live" ] || fault "the dry run made the backup folder"
would=$(grep -c "would move torrent: " "$WORK/live.out" || true)
[ "$would" -eq "$MOVED" ] || fault "the dry run would move $would torrents, not $MOVED"
grep -q "would move torrent: old-http " "$WORK/live.out" ||
  fault "the dry run would not move old-http, whose old tracker is disabled"

live wrong-port "rtorrent+scgi://127.0.0.1:$(free_port)"
expect_status 4 "nothing on the port"
OTHER_SERVER_PORT=$(free_port)
"$PY" -m http.server --bind 127.0.0.1 "$OTHER_SERVER_PORT" >/dev/null 2>&1 &
STARTED_PIDS+=($!)
wait_for 10 curl -sf "http://127.0.0.1:$OTHER_SERVER_PORT/" || fail "the web server did not start"
live other-scgi "rtorrent+scgi://127.0.0.1:$OTHER_SERVER_PORT"
expect_status 7 "a web server on the SCGI port"
live other-http "rtorrent+http://127.0.0.1:$OTHER_SERVER_PORT/RPC2"
expect_status 7 "a web server that is no rTorrent front"
unchanged "the refused runs"
stop_client

# The same session, its SCGI on a Unix socket, with an HTTPS front.
start_client unix
wait_for 30 all_checked || fail "the torrents were not all checked within 30 s"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/relay.key" -out "$WORK/relay.crt" 2>/dev/null ||
  fail "openssl did not make the relay's certificate"
RELAY_PORT=$(free_port)
PASSWORD='s3cret-Relay_pw'
"$PY" "$CLIENTS_DIR/scgi_https_relay.py" "$RELAY_PORT" "$WORK/relay.crt" "$WORK/relay.key" \
  mover "$PASSWORD" "$SOCKET" &
STARTED_PIDS+=($!)
HTTPS_URL=rtorrent+https://mover@127.0.0.1:$RELAY_PORT/RPC2
relay_up() { curl -s --cacert "$WORK/relay.crt" -o /dev/null "https://127.0.0.1:$RELAY_PORT/"; }
wait_for 10 relay_up || fail "the HTTPS relay did not start"

SSL_CERT_FILE=$WORK/relay.crt ZARVEL_PASSWORD=wrong-password live wrong-password "$HTTPS_URL"
expect_status 5 "a wrong password"
ZARVEL_PASSWORD=$PASSWORD live untrusted "$HTTPS_URL"
expect_status 6 "a certificate not trusted"
unchanged "the refused HTTPS runs"

live move "rtorrent+scgi://$SOCKET"
expect_status 0 "the move"
moved=$(grep -c "successfully moved torrent: " "$WORK/live.out" || true)
[ "$moved" -eq "$MOVED" ] || fault "$moved torrents moved, not $MOVED"
grep -q "rTorrent keeps a tracker added while it runs through its next restart only" \
  "$WORK/live.out" || fault "the move did not say how long rTorrent keeps the new trackers"
rpc live-list >"$WORK/after.txt"
check_after_live "$WORK/before.txt" "$WORK/after.txt"
disabled=$(rpc disabled "$http_hash" | tr '\n' ' ')
[ "$disabled" = "$OLD_URL $NEW_URL " ] ||
  fault "old-http after the move: disabled trackers \"$disabled\", not the old and the new one"

SSL_CERT_FILE=$WORK/relay.crt ZARVEL_PASSWORD=$PASSWORD live again-https "$HTTPS_URL"
expect_status 0 "the second run over HTTPS"
nothing_moved "the second run over HTTPS"
check_no_secret "$PASSWORD" "$WORK"/live-*.out "$WORK/backup-live"
# The session folder as the move saved it, copied while rTorrent runs: what
# a crash would leave.
cp -a "$SESSION" "$WORK/session-saved"
stop_client

note "a clean restart"
start_client tcp
wait_for 30 all_checked || fail "the torrents were not all checked within 30 s"
rpc live-list >"$WORK/restarted.txt"
check_after_live "$WORK/before.txt" "$WORK/restarted.txt"
live again-tcp "$TCP_URL"
expect_status 0 "the second run after the restart"
nothing_moved "the second run after the restart"
stop_client

note "a start from the session as the move saved it"
start_client tcp "$WORK/session-saved"
wait_for 30 all_checked || fail "the torrents were not all checked within 30 s"
rpc live-list >"$WORK/saved.txt"
check_after_live "$WORK/before.txt" "$WORK/saved.txt"
stop_client

# rTorrent puts a tracker added while it ran back at its next start without
# marking it as added, and drops it at the start after. The same move made
# on the stopped session folder moves the torrents themselves, as it does
# for a client never moved live: the new trackers last, and the flags the
# live move gave them stay.
note "the same move on the stopped session, then two restarts"
run_zarvel "$WORK/session-saved"
start_client tcp "$WORK/session-saved"
stop_client
start_client tcp "$WORK/session-saved"
wait_for 30 all_checked || fail "the torrents were not all checked within 30 s"
rpc list >"$WORK/lasting.txt"
check_after "$WORK/before-all.txt" "$WORK/lasting.txt"
disabled=$(rpc disabled "$http_hash" | tr '\n' ' ')
[ "$disabled" = "$NEW_URL " ] ||
  fault "old-http after two restarts: disabled trackers \"$disabled\", not the new one alone"
stop_client
finish
