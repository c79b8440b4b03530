#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server on 127.0.0.1 for the tests.
#   pg-fixture.sh start DIR PORT   new cluster in DIR/data, started on PORT
#   pg-fixture.sh stop DIR         stops it and removes DIR
# DIR must be reachable by the server's user (as root: postgres), so keep it
# out of private home folders, e.g. under /tmp.
# As root the server runs as the unprivileged user postgres; otherwise as the
# calling user. The server accepts local logins without passwords (trust),
# listens on 127.0.0.1 only, and has a login role named after the user that
# runs the tests, so a connection "as the running user" works as well.
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
cmd="${1:-}"
dir="${2:-}"
port="${3:-55432}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
start)
  if ! odbcinst -q -d -n "PostgreSQL Unicode" >/dev/null 2>&1; then
    echo "pg-fixture: the ODBC driver 'PostgreSQL Unicode' is not registered (install odbc-postgresql)" >&2
    exit 1
  fi
  # A server left over from an interrupted run goes first.
  if [ -f "$dir/data/postmaster.pid" ]; then as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true; fi
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
  as_owner "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  # The Oracle stand-in's tests log on as members of the role "vortana_oci" with a
  # password over 127.0.0.1 (scram-sha-256); every other role keeps trust.
  hba="$dir/data/pg_hba.conf"
  { echo "host all +vortana_oci 127.0.0.1/32 scram-sha-256"; cat "$hba"; } > "$hba.new"
  mv "$hba.new" "$hba"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$hba"; fi
  # The asked port first; when another server holds it, the next free ones.
  # The port taken is written to DIR/port for the tests.
  started=0
  for try in $(seq 0 49); do
    p=$((port + try))
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" \
        -o "-p $p -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" -w start >/dev/null 2>&1; then
      started=1; port=$p; break
    fi
    grep -q "Address already in use" "$dir/server.log" 2>/dev/null || break
  done
  [ "$started" -eq 1 ] || { cat "$dir/server.log" >&2; exit 1; }
  echo "$port" > "$dir/port"
  me="$(id -un)"
  if [ "$me" != postgres ]; then
    "$bin/psql" -h 127.0.0.1 -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
      -c "CREATE ROLE \"$me\" LOGIN SUPERUSER" >/dev/null
  fi
  # A template database with PostGIS for the Oracle stand-in's tests
  # (postgresql-15-postgis-3, scripts/deps/oracle.txt).
  if [ -f /usr/share/postgresql/15/extension/postgis.control ]; then
    "$bin/psql" -h 127.0.0.1 -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
      -c "CREATE DATABASE template_postgis IS_TEMPLATE true" >/dev/null
    "$bin/psql" -h 127.0.0.1 -p "$port" -U postgres -d template_postgis -v ON_ERROR_STOP=1 -q \
      -c "CREATE EXTENSION postgis" >/dev/null
  fi
  "$bin/psql" -h 127.0.0.1 -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE vortana_oci NOLOGIN" >/dev/null
  echo "pg-fixture: PostgreSQL on 127.0.0.1:$port ($dir)"
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true; fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop DIR [PORT]" >&2
  exit 2
  ;;
esac
