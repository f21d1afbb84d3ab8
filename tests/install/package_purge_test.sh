#!/bin/sh
# Installs the Debian package with dpkg into a root of its own, lets the
# installed tool leave what it may leave (the run log and the marker in its
# folder, the machine-wide registry store), purges the package and checks
# that nothing of it is left.
#   package_purge_test.sh <build dir> <version>
set -eu
build="$1"
version="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$tmp/out/quelmo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$tmp/out" >&2; fail "no $(basename "$deb")"; }

root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The root holds no ffmpeg nor libc: the dependencies are not looked at; the
# maintainer scripts run outside a chroot, told the root by DPKG_ROOT.
dpkg() {
  command dpkg --root="$root" --log=/dev/null --force-not-root \
    --force-depends --force-script-chrootless "$@"
}
dpkg -i "$deb" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "dpkg -i"; }
[ -x "$root/usr/lib/quelmo/quelmo" ] || fail "not installed"

# What the tool writes beside itself and in the machine-wide store.
echo "a line" >"$root/usr/lib/quelmo/quelmo_replacement.log"
: >"$root/usr/lib/quelmo/quelmo.debug"
mkdir -p "$root/etc/quelmo"
echo "store" >"$root/etc/quelmo/registry.db"
echo "journal" >"$root/etc/quelmo/registry.db-journal"

# A removal keeps what the tool wrote (the log and the settings); a purge
# leaves nothing.
dpkg -r quelmo >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "dpkg -r"; }
[ -f "$root/etc/quelmo/registry.db" ] || fail "a removal took the settings"
dpkg -P quelmo >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "dpkg -P"; }
for left in usr/lib/quelmo etc/quelmo; do
  [ ! -e "$root/$left" ] || { find "$root/$left" >&2; fail "$left left after the purge"; }
done
echo "package purge: ok"
