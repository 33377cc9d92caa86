# Sourced by the scripts that drive a real update: a local HTTPS server for the update host,
# with a certificate authority of its own, that a test build of the bridge is pointed at
# through MEVARO_TEST_UPDATE_CA and MEVARO_TEST_UPDATE_CONNECT_TO.
#
# start_update_feed WORK BRIDGE serves WORK/feed (files as they are; a missing one is a 404)
# and sets feed_dir, feed_host (the build's update host), feed_ca, feed_route and feed_log (a
# line per request served). The server's pid joins the caller's `pids` array. Needs openssl and
# python3.
start_update_feed() {
  local work="$1" bridge="$2"
  feed_host="$(sed -n 's/^MEVARO_UPDATE_HOST:STRING=//p' \
    "$(dirname "$bridge")/../CMakeCache.txt" 2>/dev/null)"
  feed_host="${feed_host:-updates.lumquist.net}"
  feed_dir="$work/feed"
  feed_ca="$work/feed-ca.pem"
  feed_log="$work/feed.log"
  mkdir -p "$feed_dir/bridge"
  # P-256 keys: made in milliseconds where RSA ones take seconds on a busy machine.
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Test feed CA" \
    -keyout "$work/feed-ca.key" -out "$feed_ca" >/dev/null 2>&1
  openssl req "${key[@]}" -subj "/CN=$feed_host" -keyout "$work/feed.key" \
    -out "$work/feed.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:%s\n' "$feed_host" >"$work/feed.ext"
  openssl x509 -req -in "$work/feed.csr" -CA "$feed_ca" -CAkey "$work/feed-ca.key" \
    -CAcreateserial -days 2 -extfile "$work/feed.ext" -out "$work/feed.pem" >/dev/null 2>&1
  python3 - "$feed_dir" "$work/feed.pem" "$work/feed.key" "$work/feed.port" <<'PY' \
    >/dev/null 2>"$feed_log" &
import functools, http.server, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
open(sys.argv[4], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/feed.port" ] && break; sleep 0.1; done
  [ -s "$work/feed.port" ] || { echo "the update feed did not start" >&2; return 1; }
  feed_route="$feed_host:443:127.0.0.1:$(cat "$work/feed.port")"
}
