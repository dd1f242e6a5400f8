#!/usr/bin/env bash
# smtp_with_server.sh [--bench] COMMAND...: runs COMMAND while a real SMTP server (smtp_test_server.py)
# listens on loopback, then stops the server. Certificates are made for this run only: a test CA with
# a server certificate for localhost, 127.0.0.1 and 127.0.0.2 (the hostile host's), one for localhost
# alone, and a self-signed "rogue" one nobody trusts.
# COMMAND sees:
#   KESTROVA_SMTP_DIR       the server's folder (ports.txt, events.log, mail/, ca.pem)
#   KESTROVA_SMTP_PORTS     "starttls=N;plain=N;...;closed=N;wellknown=ADDRESS;smtps465=465;..." (the
#                           listeners of smtp_test_server.py)
#   KESTROVA_SMTP_USER      the one account the server accepts
#   KESTROVA_SMTP_PASSWORD  its password (fresh for each run)
#   KESTROVA_OAUTH_CLIENT_ID, KESTROVA_OAUTH_CLIENT_SECRET, KESTROVA_OAUTH_REFRESH_TOKEN
#                           the one client the token endpoint knows, and its first refresh token
# Exit status: COMMAND's, or 97 when the server could not be started.
set -u
# Everything stays on loopback: no proxy of the machine's may stand in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench=()
if [ "${1:-}" = --bench ]; then bench=(--bench); shift; fi

dir=$(mktemp -d /tmp/kestrova-smtp.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

certs() {
  cd "$dir" || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Kestrova Test CA" || return 1
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" || return 1
  # 127.0.0.2 also as a DNS name, as libcurl's Schannel code before 8.11 compared the host with the
  # certificate's DNS names only (8.14 matches an address against the IP entries).
  # relay.proxied.test: the name only the test proxies know (with_proxy.sh).
  printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,DNS:127.0.0.2,DNS:relay.proxied.test" \
    "basicConstraints=CA:FALSE" \
    "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext || return 1
  # One of the same CA that names the host localhost alone, no address: for servers named by their IP.
  openssl req -newkey rsa:2048 -nodes -keyout named.key -out named.csr -subj "/CN=localhost" || return 1
  printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" > named.ext
  openssl x509 -req -in named.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out named.pem -days 2 \
    -extfile named.ext || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" || return 1
}
if ! (certs) >"$dir/openssl.log" 2>&1; then
  cat "$dir/openssl.log" >&2
  echo "smtp_with_server: could not make the test certificates" >&2
  exit 97
fi

user=fax@kestrova.test
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
client_id=$(cat /proc/sys/kernel/random/uuid)
# A secret with characters that a form must encode, as Microsoft's have.
client_secret="Kq8~$(head -c 18 /dev/urandom | base64 | tr -d '=')_.x+/y"
refresh_token="1//0e$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
/usr/bin/python3 "$here/smtp_test_server.py" --dir "$dir" --cert "$dir/server.pem" --key "$dir/server.key" \
  --rogue-cert "$dir/rogue.pem" --rogue-key "$dir/rogue.key" --named-cert "$dir/named.pem" --named-key "$dir/named.key" --user "$user" --password "$password" \
  --client-id "$client_id" --client-secret "$client_secret" --refresh-token "$refresh_token" "${bench[@]}" >"$dir/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 150); do
  [ -f "$dir/ports.txt" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$dir/ports.txt" ]; then
  cat "$dir/server.log" >&2
  echo "smtp_with_server: the SMTP server did not come up" >&2
  exit 97
fi

export KESTROVA_SMTP_DIR=$dir
export KESTROVA_SMTP_PORTS=$(awk '{printf "%s%s=%s", (NR > 1 ? ";" : ""), $1, $2}' "$dir/ports.txt")
export KESTROVA_SMTP_USER=$user
export KESTROVA_SMTP_PASSWORD=$password
export KESTROVA_OAUTH_CLIENT_ID=$client_id
export KESTROVA_OAUTH_CLIENT_SECRET=$client_secret
export KESTROVA_OAUTH_REFRESH_TOKEN=$refresh_token
"$@"
rc=$?
if [ $rc != 0 ] && [ -s "$dir/server.log" ]; then
  echo "--- SMTP server log ---"
  tail -40 "$dir/server.log"
fi
exit $rc
