# Helpers of the scripts that run Debian's real MariaDB and PostgreSQL (the rig) for one
# record per round: each record's command arguments, folders, pid file and SQL client.
# Sourced after tests/e2e/lib.sh, not a test of its own (only tests/blackbox/*.sh are).
maria_v=10.11.6 pg_v=15.6

# record <engine> <env> <port>: the command arguments (without braces) for the record of
# <engine> in <env> on <port>.
record() {
  local meta
  case $1 in
    mariadb) meta="{\"MARIADB_PORT\":\"$3\"}" ;;
    postgresql) meta="{\"PGPORT\":$3}" ;;
  esac
  printf '"environmentId":"%s","serviceData":{"id":"s-%s","name":"%s","type":"%s","version":"%s","status":"active","metadata":%s,"createdAt":"t","updatedAt":"t"}' \
    "$2" "$2" "$1" "$1" "$(version "$1")" "$meta"
}
version() { case $1 in mariadb) echo "$maria_v" ;; postgresql) echo "$pg_v" ;; esac; }
folder() { echo "$HOME/.quoma/envs/$2/$1/$(version "$1")"; }  # engine env
pid_path() {  # engine env
  case $1 in
    mariadb) echo "$(folder "$@")/tmp/mysql.pid" ;;
    postgresql) echo "$(folder "$@")/data/postmaster.pid" ;;
  esac
}
sql() {  # engine port statement
  case $1 in
    mariadb) "$HOME/.quoma/services/mariadb/$maria_v/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P"$2" -N -e "$3" 2>&1 ;;
    postgresql) "$HOME/.quoma/services/postgresql/$pg_v/bin/psql" -X -q -t -A -h 127.0.0.1 -p "$2" -d postgres -c "$3" 2>&1 ;;
  esac
}
