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

up() { python3 -c "import socket,sys; socket.create_connection((sys.argv[2], int(sys.argv[1])), 1).close()" "$1" "${2:-127.0.0.1}" 2>/dev/null; }
# listening PORT [ADDRESS]: the server started last takes connections on PORT (of 127.0.0.1 or
# ADDRESS) within 60 s; fails at once when it has ended (its port taken meanwhile by another program
# of the machine, say). Where ss is there, the listener must be that server, not the program that
# took the port.
listening() {
  local pid=${pids[-1]}
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || return 1
    if up "$1" "${2:-127.0.0.1}"; then
      command -v ss >/dev/null || return 0
      ss -ltnpH "sport = :$1" | grep -q "pid=$pid," && return 0
    fi
    sleep 0.1
  done
  return 1
}
# start NAME: the proxy or server NAME on a free port (another one when it ended without
# listening), its port in NAME_port.
start() {
  local name=$1 port try at=127.0.0.1
  [ "$name" = hostile ] && at=127.0.0.2
  for try in 1 2 3; do
    port=$(free_port "$at")
    case $name in
      open) proxy open "$port" "acl mailport port 587" "http_access deny CONNECT mailport" "http_access allow all" ;;
      auth) proxy auth "$port" "auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd" \
              "auth_param basic realm Kestrova test proxy" "acl signedin proxy_auth REQUIRED" \
              "http_access allow signedin" "http_access deny all" ;;
      www)
        mkdir -p "$dir/www"
        python3 -m http.server --bind 127.0.0.1 --directory "$dir/www" "$port" >"$dir/www.log" 2>&1 &
        pids+=($!) ;;
      hostile)
        mkdir -p "$dir/hostile"
        python3 "$(dirname "$0")/hostile_proxy.py" 127.0.0.2 "$port" "$dir/hostile/requests.log" \
          >"$dir/hostile/out.log" 2>&1 &
        pids+=($!) ;;
    esac
    listening "$port" "$at" && { printf -v "${name}_port" %s "$port"; return 0; }
    kill "${pids[-1]}" 2>/dev/null
  done
  tail -n 20 "$dir"/*/cache.log "$dir"/*/out.log "$dir/www.log" >&2
  echo "with_proxy: the $name server did not come up" >&2
  return 1
}
start open && start auth && start www && start hostile || exit 97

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
