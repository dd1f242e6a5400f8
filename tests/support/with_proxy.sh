#!/usr/bin/env bash
# with_proxy.sh COMMAND...: runs COMMAND while two real HTTP proxies (Debian's squid) listen on
# loopback, inside smtp_with_server.sh (whose servers they reach), then stops them.
#   open  takes every request, but refuses a CONNECT to port 587 (403), as many offices' proxies do
#   auth  asks for a Basic sign-in (407) with the one account of this run
# Both know the name relay.proxied.test as 127.0.0.1, where the test servers listen; nothing else
# on the machine knows it, so a program that names it reaches the servers only through a proxy.
# Each proxy's access log (DIR/open/access.log, DIR/auth/access.log) shows every CONNECT.
# Beside them a plain HTTP server hands out DIR/www (an automatic configuration script goes there),
# and on another loopback address a hostile proxy (hostile_proxy.py) asks every caller for a Basic
# sign-in and logs every request head to DIR/hostile/requests.log.
# COMMAND sees:
#   KESTROVA_PROXY_DIR       the proxies' folder
#   KESTROVA_PROXY_OPEN, KESTROVA_PROXY_AUTH   host:port of each
#   KESTROVA_PROXY_USER, KESTROVA_PROXY_PASSWORD   auth's one account (the password fresh for each run)
#   KESTROVA_PROXY_WWW       host:port of the file server
#   KESTROVA_PROXY_HOSTILE   host:port of the hostile proxy (on 127.0.0.2)
# Exit status: COMMAND's, or 97 when a proxy could not be started.
set -u
dir=$(mktemp -d /tmp/kestrova-proxy.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
# squid works as the user proxy once started.
chmod 755 "$dir"

free_port() { python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "${1:-127.0.0.1}"; }

user=faxproxy
password="Px$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
printf '%s\n' "127.0.0.1 relay.proxied.test localhost" >"$dir/hosts"
printf '%s:%s\n' "$user" "$(openssl passwd -1 "$password")" >"$dir/passwd"
chmod 644 "$dir/hosts" "$dir/passwd"

# proxy NAME PORT RULES...: one squid, in the foreground, caching nothing.
proxy() {
  local name=$1 port=$2; shift 2
  mkdir -p "$dir/$name" && chmod 777 "$dir/$name"
  {
    echo "http_port 127.0.0.1:$port"
    echo "pid_filename $dir/$name/squid.pid"
    echo "access_log stdio:$dir/$name/access.log squid"
    echo "cache_log $dir/$name/cache.log"
    echo "cache_store_log none"
    echo "coredump_dir $dir/$name"
    echo "cache deny all"
    echo "cache_mem 8 MB"
    echo "pinger_enable off"
    echo "hosts_file $dir/hosts"
    echo "dns_nameservers 127.0.0.1"
    echo "shutdown_lifetime 0 seconds"
    echo "visible_hostname kestrova-test-$name"
    printf '%s\n' "$@"
  } >"$dir/$name/squid.conf"
  /usr/sbin/squid -N -f "$dir/$name/squid.conf" >"$dir/$name/out.log" 2>&1 &
  pids+=($!)
}

open_port=$(free_port) auth_port=$(free_port) www_port=$(free_port)
proxy open "$open_port" "acl mailport port 587" "http_access deny CONNECT mailport" "http_access allow all"
proxy auth "$auth_port" "auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd" \
  "auth_param basic realm Kestrova test proxy" "acl signedin proxy_auth REQUIRED" "http_access allow signedin" \
  "http_access deny all"
mkdir -p "$dir/www"
python3 -m http.server --bind 127.0.0.1 --directory "$dir/www" "$www_port" >"$dir/www.log" 2>&1 &
pids+=($!)
hostile_port=$(free_port 127.0.0.2)
mkdir -p "$dir/hostile"
python3 "$(dirname "$0")/hostile_proxy.py" 127.0.0.2 "$hostile_port" "$dir/hostile/requests.log" >"$dir/hostile/out.log" 2>&1 &
pids+=($!)

up() { python3 -c "import socket,sys; socket.create_connection((sys.argv[2], int(sys.argv[1])), 1).close()" "$1" "${2:-127.0.0.1}" 2>/dev/null; }
for port in "$open_port" "$auth_port" "$www_port" "$hostile_port@127.0.0.2"; do
  at=127.0.0.1
  case $port in *@*) at=${port#*@}; port=${port%@*};; esac
  for _ in $(seq 150); do up "$port" "$at" && break; sleep 0.1; done
  if ! up "$port" "$at"; then
    tail -20 "$dir"/*/cache.log "$dir"/*/out.log >&2
    echo "with_proxy: a proxy did not come up" >&2
    exit 97
  fi
done

export KESTROVA_PROXY_DIR=$dir
export KESTROVA_PROXY_OPEN=127.0.0.1:$open_port
export KESTROVA_PROXY_AUTH=127.0.0.1:$auth_port
export KESTROVA_PROXY_USER=$user
export KESTROVA_PROXY_PASSWORD=$password
export KESTROVA_PROXY_WWW=127.0.0.1:$www_port
export KESTROVA_PROXY_HOSTILE=127.0.0.2:$hostile_port
"$@"
rc=$?
if [ $rc != 0 ]; then
  for name in open auth; do echo "--- proxy $name: access log ---"; tail -20 "$dir/$name/access.log" 2>/dev/null; done
fi
exit $rc
