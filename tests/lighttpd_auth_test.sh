#!/bin/bash
# lighttpd_auth_test.sh BUILD_DIR SOURCE_DIR: the shipped lighttpd snippet
# in a real lighttpd on a free loopback port, its installed paths (program,
# images, socket, user file) pointed into a temporary directory.  A change
# without a user gets 401 and leaves the card alone, with a user it is made,
# and pages load without one.  Hosts that are neither loopback nor listed
# get nothing, and no private file is served: neither by the snippet nor by
# the site of make serve (scripts/lighttpd-setup).
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
readelf -d "$build/bin/orvik.cgi" | grep -q 'libfcgi\.' || { echo "orvik.cgi built without libfcgi"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvik-auth.XXXXXX")
servers=()
# The servers' own status on SIGTERM is no verdict: the test's status is kept.
trap 'rc=$?; for p in "${servers[@]}"; do kill "$p"; wait "$p" || true; done 2>/dev/null
  rm -rf "$tmp"; exit $rc' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# wait_ready PORT URL: the server listens and URL is answered by a program
# that is up (lighttpd answers 503 while its FastCGI processes start, which
# takes long on a loaded machine); 20 seconds at most.
wait_ready() {
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
      case $(curl -s -o /dev/null -w '%{http_code}' "$2") in 5??|000) ;; *) return ;; esac
    fi
    sleep 0.1
  done
}

# The document root holds the private files, as a careless set-up would.
mkdir "$tmp/cgi-bin"
cp "$build/bin/orvik.cgi" "$src/examples/addresses.xml" "$tmp/cgi-bin/"
cp "$src/examples/card.sim" "$tmp/card.sim"
# The line "htdigest FILE orvik admin" writes for the password s3cret.
echo "admin:orvik:$(printf 'admin:orvik:s3cret' | md5sum | cut -d' ' -f1)" >"$tmp/htdigest"
port=$(free_port)
sed -e "s|@ORVIK_CGI_PATH@|$tmp/cgi-bin/orvik.cgi|g" -e "s|@ORVIK_IMAGES_PATH@|$src/images/|g" \
  -e "s|/run/lighttpd/orvik.sock|$tmp/sock|" -e "s|/etc/morvex/orvik/htdigest|$tmp/htdigest|" \
  -e 's|"ORVIK_ALLOWED_HOSTS" => ""|"ORVIK_ALLOWED_HOSTS" => "card.example"|' \
  "$src/scripts/lighttpd-orvik.conf" >"$tmp/orvik.conf"
printf 'server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %s\n%s\n%s\n' \
  "$tmp" "$port" "server.errorlog = \"$tmp/error.log\"" "include \"$tmp/orvik.conf\"" >"$tmp/l.conf"
LUDRA_SIM=$tmp/card.sim lighttpd -D -f "$tmp/l.conf" &
servers+=($!)
wait_ready "$port" "http://127.0.0.1:$port/cgi-bin/orvik.cgi"

# get STATUS URL [curl options...]: the answer's header lines in $tmp/head.
# STATUS may name several: 403|404.
get() {
  local got
  got=$(curl -s -o "$tmp/body" -D "$tmp/head" -w '%{http_code}' "${@:3}" "$2") || true
  [[ $got =~ ^($1)$ ]] || fail "$2 ${*:3}: status $got, expected $1"
}
# expect STATUS QUERY [curl options...]
expect() { get "$1" "http://127.0.0.1:$port/cgi-bin/orvik.cgi?$2" "${@:3}"; }
# The header lines that every answer of orvik.cgi carries.
guarded() {
  for h in 'X-Frame-Options: DENY' "Content-Security-Policy: frame-ancestors 'none'" \
    'X-Content-Type-Options: nosniff'; do
    tr -d '\r' <"$tmp/head" | grep -qix "$h" || fail "$1: no \"$h\""
  done
}
expect 200 ''
guarded 'list page'
expect 200 's=2'
grep -q '<table>' "$tmp/body" || fail "section page holds no table"
expect 200 'xS=mac_enable~2'  # a key inside another key is no change
expect 200 'format=json'
guarded 'JSON answer'
cp "$tmp/card.sim" "$tmp/card.read"  # reading writes the configuration items
for q in 'S=mac_enable~2' 's=2&S=mac_mtu~2&val=1500'; do
  expect 401 "$q"
  expect 401 "$q" --digest -u admin:wrong
done
# A change of the live view (a POST with the page's token) needs a user too.
expect 200 'view=live'
token=$(tr -d '\r' <"$tmp/head" | sed -n 's/^Set-Cookie: orvik_live=\([0-9a-f]*\);.*/\1/p')
[ -n "$token" ] || fail "live page: no token cookie"
live=(-H "Cookie: orvik_live=$token" -H "Origin: http://127.0.0.1:$port"
  --data "S=mac_mtu~2&val=1400&token=$token")
expect 401 'view=live' "${live[@]}"
# A name that is neither loopback nor listed gets nothing, even with a user.
evil=(-H 'Host: evil.example:18080' -H 'Origin: http://evil.example:18080')
expect 421 's=2' "${evil[@]}"
expect 421 'S=mac_enable~2' "${evil[@]}" --digest -u admin:s3cret
guarded 'refused host'
cmp -s "$tmp/card.sim" "$tmp/card.read" || fail "a refused change wrote the card"
expect 200 's=2' -H 'Host: Card.Example'  # listed in ORVIK_ALLOWED_HOSTS
expect 302 'S=mac_mtu~2&val=1500' --digest -u admin:s3cret \
  -H "Referer: http://127.0.0.1:$port/cgi-bin/orvik.cgi?s=2"
guarded 'redirect'
tr -d '\r' <"$tmp/head" | grep -qx 'Location: /cgi-bin/orvik.cgi?s=2' ||
  fail "redirect: $(grep -i '^Location' "$tmp/head")"
grep -q '^vq 0x11000 0x04 0x0*5dc\b' "$tmp/card.sim" || fail "the change was not made"
expect 200 'view=live' "${live[@]}" --digest -u admin:s3cret
grep -q '^vq 0x11000 0x04 0x0*578\b' "$tmp/card.sim" || fail "the live change was not made"
for f in cgi-bin/addresses.xml htdigest card.sim; do
  get '403|404' "http://127.0.0.1:$port/$f"
done

# The site of make serve: only the programs and the images are reached.
port=$(free_port)
ORVIK_ALLOWED_HOSTS='card.example, [2001:db8::7]' FCGI_PROCS=1 \
  "$src/scripts/lighttpd-setup" "$build" "$tmp/site" "$port" >/dev/null
lighttpd -D -f "$tmp/site/lighttpd.conf" &
servers+=($!)
wait_ready "$port" "http://127.0.0.1:$port/cgi-bin/orvik.cgi"
base=http://127.0.0.1:$port
for f in cgi-bin/addresses.xml cgi/addresses.xml cgi/ card.sim lighttpd.conf; do
  get '403|404' "$base/$f"
done
get 200 "$base/images/indicate_up.gif"
for prog in cgi-bin/orvik.cgi cgi/orvik.cgi; do  # FastCGI and plain CGI
  get 200 "$base/$prog?s=1" -H 'Host: card.example'
  get 421 "$base/$prog?s=1" -H 'Host: evil.example'
done
[ "$failures" -eq 0 ] || { cat "$tmp/error.log" "$tmp/site/error.log" >&2; exit 1; }
echo "lighttpd auth test passed"
