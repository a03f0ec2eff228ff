#!/usr/bin/env bash
# Installs every Debian package the project needs (lists in scripts/deps/*.txt).
# Idempotent and non-interactive. Only the installation runs as root: directly
# when we are root, through sudo for a user. Its output goes to a log that is
# kept only when it fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# A name without ":arch" means the native architecture (or "all"); dpkg lists
# every architecture installed under it.
native=$(dpkg --print-architecture)
missing=()
for pkg in "${wanted[@]}"; do
  arches=".*"
  [[ $pkg == *:* ]] || arches="($native|all)"
  dpkg-query -W -f='${Architecture} ${Status}\n' "$pkg" 2>/dev/null | grep -qE "^$arches install ok installed$" ||
    missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

is_root || have_sudo ||
  die "missing Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]}) or install sudo, then retry"

install() {
  # Foreign architectures a package list asks for (name:arch), e.g. armhf.
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
  done
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

echo "installing Debian packages: ${missing[*]}"
log=$(mktemp "${TMPDIR:-/tmp}/rtspd-packages.XXXXXX.log")
install >"$log" 2>&1 ||
  die "installing the packages failed ($(grep -m 1 '^E:' "$log" || tail -n 1 "$log")); full output in $log"
rm -f "$log"

# Where systemd runs, installing Mosquitto starts Debian's own broker on port
# 1883, which the simulated device's broker needs.
if printf '%s\n' "${missing[@]}" | grep -qx mosquitto && [ -d /run/systemd/system ] &&
  systemctl is-active --quiet mosquitto; then
  as_root systemctl disable --now --quiet mosquitto
  echo "stopped and disabled Debian's mosquitto service: the simulated device runs its own broker on" \
    "127.0.0.1:1883 (systemctl enable --now mosquitto brings it back)"
fi
