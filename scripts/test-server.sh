#!/bin/sh
# The private PostgreSQL server of a test run: "start BASE" makes a cluster
# in a new temporary directory, starts it listening only on a Unix socket
# there, and writes BASE.conn (the administrator's connection string) or,
# where no server can be had, BASE.skip (why); "stop BASE" stops it and
# removes the directory. PostgreSQL refuses to run as root: as root the
# directory belongs to the postgres system user, who runs the server. With
# VYN_SERVER_PORT set (a benchmark's load test), it also listens on that
# port of the loopback address; VYN_SERVER_FSYNC=on makes it durable, as a
# real server is (the tests run it without fsync).
set -u
action=$1
base=$2
# How long pg_ctl waits for the server to start or stop, in seconds.
WAIT=60

skip() {
  echo "$1" >"$base.skip"
  echo "test server: $1" >&2
  exit 0
}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
start)
  rm -f "$base.conn" "$base.skip" "$base.dir"
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$bin" ] && [ -x "$bin/initdb" ] && [ -x "$bin/pg_ctl" ] ||
    skip "no PostgreSQL server installed (scripts/deps.sh installs postgresql-15)"
  command -v psql >/dev/null 2>&1 || skip "no psql (scripts/deps.sh installs postgresql-client-15)"
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || skip "running as root, and no postgres user to run the server as"
  fi
  dir=$(mktemp -d /tmp/vynsearch-server.XXXXXX) || skip "cannot make a temporary directory"
  echo "$dir" >"$base.dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  as_server "$bin/initdb" -D "$dir/data" -U postgres --auth=trust --no-sync -E UTF8 >"$dir/initdb.log" 2>&1 ||
    skip "initdb failed: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t "$WAIT" start \
    -o "-c listen_addresses='${VYN_SERVER_PORT:+127.0.0.1}' ${VYN_SERVER_PORT:+-p $VYN_SERVER_PORT} -k $dir -c fsync=${VYN_SERVER_FSYNC:-off} -c max_connections=200" \
    >/dev/null 2>&1 ||
    skip "the server did not start: $(tail -n 3 "$dir/server.log" 2>/dev/null | tr '\n' ' ')"
  echo "host=$dir user=postgres dbname=postgres${VYN_SERVER_PORT:+ port=$VYN_SERVER_PORT}" >"$base.conn"
  ;;
stop)
  [ -f "$base.dir" ] || exit 0
  dir=$(cat "$base.dir")
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server "$bin/pg_ctl" -D "$dir/data" -w -t "$WAIT" -m fast stop >/dev/null 2>&1 ||
      as_server "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1
  fi
  case "$dir" in /tmp/vynsearch-server.*) rm -rf "$dir" ;; esac
  rm -f "$base.conn" "$base.skip" "$base.dir"
  ;;
esac
