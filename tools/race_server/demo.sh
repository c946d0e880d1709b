#!/bin/sh
# Starts the race server with the demo seed. Unless QUORVEL_DEMO_PASSWORD is
# already set, makes a random password for the pilot "demo" and prints it
# once on stderr; it is not written anywhere else.
#
#   tools/race_server/demo.sh BUILD_DIR [DB_FILE] [PORT]
#
# BUILD_DIR holds tools/race_server/quorvel-race-server. DB_FILE defaults to
# demo.sqlite in the current folder, PORT to 8765.
set -eu

build_dir=${1:?usage: demo.sh BUILD_DIR [DB_FILE] [PORT]}
db_file=${2:-demo.sqlite}
port=${3:-8765}
here=$(cd "$(dirname "$0")" && pwd)
server="$build_dir/tools/race_server/quorvel-race-server"

if [ -z "${QUORVEL_DEMO_PASSWORD:-}" ]; then
  QUORVEL_DEMO_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  echo "demo pilot: user name demo, password $QUORVEL_DEMO_PASSWORD" >&2
fi
export QUORVEL_DEMO_PASSWORD

exec "$server" serve --seed "$here/demo-seed.json" --db "$db_file" --host 127.0.0.1 --port "$port"
