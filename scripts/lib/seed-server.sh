# Sourced by scripts/sanitize and scripts/screenshot: a throw-away Documents folder with links
# in it, served by a local server on a free port of 127.0.0.1.
#
#   start_link_server <work>       starts link_server.py; sets LINK_SERVER_PID, LINK_SERVER_PORT
#   seed_links <app> <work> [log]  lets the app create <work>/Documents/databases/data.db (HOME is
#                                  <work>), closes it with SIGTERM, then adds the links read from
#                                  standard input, one a line: name|path|time|error_duration|
#                                  execution_time, the path served by the link server.
# The caller stops the server (kill "$LINK_SERVER_PID") in its own EXIT trap.

SEED_SERVER_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

start_link_server() {
  local work=$1
  rm -f "$work/port"
  python3 "$SEED_SERVER_LIB/link_server.py" "$work/port" &
  LINK_SERVER_PID=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  if [ ! -s "$work/port" ]; then
    echo "seed-server: the link server did not start" >&2
    return 1
  fi
  LINK_SERVER_PORT=$(cat "$work/port")
}

seed_links() {
  local app=$1 work=$2 log=${3:-/dev/null}
  local db="$work/Documents/databases/data.db" pid rc=0 links
  links=$(cat)
  HOME="$work" XDG_CONFIG_HOME="$work/.config" QT_QPA_PLATFORM=offscreen "$app" \
    </dev/null >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -s "$db" ] && break; sleep 0.1; done
  sleep 1
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || rc=$?
  echo "seed-server: first run rc=$rc"
  if [ ! -s "$db" ]; then
    echo "seed-server: the app made no database at $db" >&2
    return 1
  fi
  python3 - "$db" "$LINK_SERVER_PORT" "$links" <<'PY'
import sqlite3, sys
db, port, links = sys.argv[1], sys.argv[2], sys.argv[3]
con = sqlite3.connect(db)
for line in links.splitlines():
    line = line.strip()
    if not line:
        continue
    name, path, t, err, ex = line.split("|")
    con.execute("INSERT INTO api_link (nama, url, time, status, error_duration, execution_time,"
                " created_at, update_at) VALUES (?, ?, ?, 1, ?, ?, datetime('now'), datetime('now'))",
                (name, f"http://127.0.0.1:{port}{path}", t, err, ex))
con.commit()
PY
}
