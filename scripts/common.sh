# Sourced by the scripts: one-line failures, the two steps that need root
# (installing packages, binding the service's port 554), and the ports and
# files a run would trip over.

# Stops the calling script with one line that says what failed and what to do.
die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

is_root() { [ "$(id -u)" -eq 0 ]; }
have_sudo() { command -v sudo >/dev/null; }

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if is_root; then "$@"; else sudo "$@"; fi
}

# True when this user may bind port 554 by itself.
binds_554() {
  is_root || [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 554 ]
}

require_port_554_right() {
  binds_554 || have_sudo ||
    die "the service's port 554 needs root or sudo: run this as root, or install sudo (as root: apt-get install sudo) and retry"
}

# The words that run a command as this user with the one extra right to bind
# ports below 1024, which its children (the service, or ctest and the tests it
# runs) inherit: sudo and setpriv's ambient capability when the user lacks the
# right, nothing otherwise. Nothing the command makes belongs to root.
#   "${with_port_554[@]}" COMMAND [ARGS...]
with_port_554=()
binds_554 || with_port_554=(sudo --preserve-env setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups
  --inh-caps=+net_bind_service --ambient-caps=+net_bind_service -- env PATH="$PATH")

# True while the child $1 runs (an ended child answers kill -0 until it is waited for).
alive() {
  local state
  state=$(ps -o stat= -p "$1") && [[ $state != Z* ]]
}

# "NAME (pid N)" of the process listening on TCP port $1; fails when none is.
port_holder() {
  local line
  line=$(ss -Hltnp "sport = :$1" 2>/dev/null | head -n 1)
  [ -n "$line" ] || return 1
  if [[ $line =~ users:\(\(\"([^\"]*)\",pid=([0-9]+) ]]; then
    echo "${BASH_REMATCH[1]} (pid ${BASH_REMATCH[2]})"
  else
    echo "a process of another user (sudo ss -ltnp 'sport = :$1' names it)"
  fi
}

# The shared-memory segments of the simulated device that outlive their
# makers: the readiness marker and the media broker's default instance (the
# one the service reads, and its loudspeaker stream that the service writes),
# as the run script and the tests leave them.
device_segments() {
  local f
  for f in /dev/shm/SystemAvailability /dev/shm/MediaBrokerVideo[0-9]* /dev/shm/MediaBrokerAudioIn \
    /dev/shm/MediaBrokerAudioOut; do
    [ -e "$f" ] && echo "$f"
  done
  return 0
}

# Another user's segments (e.g. left by a run as root) cannot be reopened.
require_own_segments() {
  is_root && return 0
  local f
  for f in $(device_segments); do
    [ -O "$f" ] ||
      die "$f belongs to $(stat -c %U "$f") (left by a run as root?): sudo rm $(device_segments | tr '\n' ' ')and retry"
  done
}

remove_device_segments() {
  local f
  for f in $(device_segments); do rm -f "$f"; done
}

# A user's run fails later, and less clearly, on files of the checkout that an
# earlier run as root (e.g. with sudo) left behind. Nor does a user's checkout
# get such files: the scripts ask for sudo themselves where they need it.
require_own_checkout() {
  if is_root; then
    [ -z "${SUDO_USER:-}" ] || [ "$(stat -c %u .)" -eq 0 ] ||
      die "run it without sudo, as $SUDO_USER: it asks for sudo itself for the steps that need root, and nothing in the checkout becomes root's"
    return 0
  fi
  local other
  other=$(find build .sim ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  [ -z "$other" ] ||
    die "$other belongs to $(stat -c %U "$other") (left by a run as root?): sudo chown -R $(id -un): build .sim, then retry"
}
