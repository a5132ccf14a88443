# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # variables the sourcing script sets or reads
# What scripts/mariadb and scripts/galera share: a private MariaDB server
# (or a node of a cluster) of the calling user, its data directory, its
# certificates, the agent's database and account. Sourced, not run.
#
# The sourcing script defines die (prints its message and exits 1) and sets
#   root        the repository's top folder
#   admin       the MariaDB account of the calling system user, which logs
#               in over a server's socket without a password (unix_socket)
#   database    the agent's database
#   agent_user  the agent's account

# Fails unless every TOOL is installed, and sets mariadbd_bin to the server.
db_require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] ||
      die "$tool not found; run scripts/install-deps"
  done
  mariadbd_bin="$(command -v mariadbd || echo /usr/sbin/mariadbd)"
}

# The mariadb client as the administrator on the server of SOCKET.
db_socket_client() {
  local socket="$1"; shift
  mariadb --no-defaults --protocol=socket --socket="$socket" --user="$admin" "$@"
}

# The same client in place of the script, in utf8mb4, for a person to use.
# The lock on file descriptor 9 is given up first.
db_exec_client() {
  local socket="$1"; shift
  exec 9>&-
  exec mariadb --no-defaults --protocol=socket --socket="$socket" \
    --user="$admin" --default-character-set=utf8mb4 "$@"
}

# True when the server of SOCKET answers within two seconds.
db_answers() {
  mariadb-admin --no-defaults --protocol=socket --socket="$1" \
    --user="$admin" --connect-timeout=2 ping >/dev/null 2>&1
}

# True when process PID was started with the argument ARG. A process may
# end between listing /proc and reading it; the shell's own complaint about
# the vanished file is silenced with the rest.
db_runs_with() {
  { tr '\0' '\n' <"/proc/$1/cmdline"; } 2>/dev/null |
    grep -xF -- "$2" >/dev/null
}

# The pid of the server started with the argument ARG (its data directory
# or its option file): from PIDFILE, or found among the running processes
# when the pid file was lost. Never any other mariadbd.
db_server_pid() {
  local pidfile="$1" arg="$2" pid file
  if [ -s "$pidfile" ]; then
    pid="$(cat "$pidfile")"
    if db_runs_with "$pid" "$arg"; then echo "$pid"; return 0; fi
  fi
  for file in $(grep -l -a -F -- "$arg" /proc/[0-9]*/cmdline 2>/dev/null); do
    pid="${file#/proc/}"; pid="${pid%/cmdline}"
    if db_runs_with "$pid" "$arg"; then echo "$pid"; return 0; fi
  done
  return 1
}

# True once process PID is gone; false when it still runs after a minute.
db_wait_gone() {
  for _ in $(seq 1 600); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Shuts the server PID down: TERM, and CONT in case it was stopped (a
# stopped process never sees the TERM), then KILL when it has not ended
# within a minute. False when even that does not end it.
db_stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  kill -CONT "$1" 2>/dev/null || true
  db_wait_gone "$1" && return 0
  kill -KILL "$1" 2>/dev/null || true
  db_wait_gone "$1"
}

# Free when nothing accepts a connection on it.
db_port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A certificate authority (DIR/ca.pem, its key ca-key.pem) and the server's
# certificate for localhost and 127.0.0.1 that it signs (server-cert.pem,
# server-key.pem), in DIR made anew with MODE.
db_make_certificates() {
  local dir="$1" mode="$2"
  rm -rf "$dir" && mkdir -p "$dir" && chmod "$mode" "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quilmor test CA" \
    -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$dir/server-key.pem" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
    -CAcreateserial -days 3650 -extfile "$dir/san.ext" -out "$dir/server-cert.pem" 2>/dev/null
  rm -f "$dir/server.csr" "$dir/san.ext"
}

# A new data directory DATA (unless it holds one), its output in LOG, the
# administrator's account authenticated by the system; further arguments go
# to mariadb-install-db. Built aside and moved in whole, so an interrupted
# start never leaves a half-made data directory behind. False when the
# install fails (its output is then on standard error).
db_init_data() {
  local data="$1" log="$2"; shift 2
  [ -d "$data/mysql" ] && return 0
  rm -rf "$data.new" "$data"
  mariadb-install-db --no-defaults --datadir="$data.new" --skip-test-db \
    --auth-root-authentication-method=socket --auth-root-socket-user="$admin" \
    "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
  mv "$data.new" "$data"
}

# Creates the agent's database through the client command CLIENT... and
# loads into it, in order, the tables, the reporting views and the
# least-privilege roles, as a production server gets them.
db_load_schema() {
  "$@" -e "CREATE DATABASE \`$database\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  local file
  for file in schema views accounts retention; do
    "$@" "$database" <"$root/db/$file.sql"
  done
}

# Writes FILE (mode 600), the agent's settings: DB_HOST (HOSTS), DB_PORT
# (PORT), DB_USER, DB_PASSWORD and DB_NAME. The password is the one FILE
# holds already, or a new random one; agent_password is set to it.
db_write_agent_env() {
  local file="$1" hosts="$2" port="$3"
  agent_password=""
  [ -s "$file" ] && agent_password="$(sed -n 's/^DB_PASSWORD=//p' "$file")"
  [ -n "$agent_password" ] || agent_password="$(openssl rand -hex 24)"
  (umask 077 && printf 'DB_HOST=%s\nDB_PORT=%s\nDB_USER=%s\nDB_PASSWORD=%s\nDB_NAME=%s\n' \
    "$hosts" "$port" "$agent_user" "$agent_password" "$database" >"$file.new" &&
    mv "$file.new" "$file")
}

# Loads the schema when the agent's database is missing, then makes (or
# updates) the agent's account at each of HOSTS (one argument, separated by
# blanks) with agent_password and the agent's rights: it only reads,
# inserts and updates. Through the client command CLIENT..., on standard
# input, so the password never shows in a process list.
db_provision_agent() {
  local hosts="$1"; shift
  if ! "$@" -N -e "SHOW DATABASES LIKE '$database'" | grep -q .; then
    db_load_schema "$@"
  fi
  local host
  {
    for host in $hosts; do
      echo "CREATE USER IF NOT EXISTS '$agent_user'@'$host' IDENTIFIED BY '$agent_password';"
    done
    for host in $hosts; do
      echo "ALTER USER '$agent_user'@'$host' IDENTIFIED BY '$agent_password';"
    done
    for host in $hosts; do
      echo "GRANT SELECT, INSERT, UPDATE ON \`$database\`.* TO '$agent_user'@'$host';"
    done
  } | "$@"
}
