# Sourced by the fan-out benchmark scripts: the run's working directory with a
# users file of one user, its own broker instance (prefix: the first
# argument), and the cleanup that stops the feed and the server the script
# started (it sets host_pid and feed_pid) and removes what they left.
work=$(mktemp -d)
instance=$1$$
users=$work/users
echo "bench:$(head -c 12 /dev/urandom | base64 | tr -d '/+=')" >"$users"
chmod 600 "$users"
host_pid=
feed_pid=
cleanup() {
  for pid in $feed_pid $host_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $feed_pid $host_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "/dev/shm/MediaBroker${instance}"*
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $2 seconds until the server ($host_pid) listens on port $1;
# exits when it ended.
await_server() {
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$host_pid" 2>/dev/null || { echo "streaming_host did not start (port $1 taken?)" >&2; exit 1; }
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
}

# Plays clip $1 (looped, 30 fps) as channel 1's stream of this instance.
start_feed() {
  "$build/tools/camera_feed" --video "$1" --size 7 --fps 30 --instance "$instance" &
  feed_pid=$!
}
