#!/bin/sh
# Builds the Debian package and runs lintian on it at its default level:
# any error or warning fails.
#   package_lintian_test.sh <build dir> <version>
set -eu
build="$1"
version="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null 2>&1 ||
  fail "lintian is missing (scripts/setup.sh installs it)"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$tmp/out/quelmo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$tmp/out" >&2; fail "no $(basename "$deb")"; }

# lintian warns about being run as root, on standard error; its findings
# come on standard output.
lintian --fail-on error,warning "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" ||
  { cat "$tmp/lintian.out" "$tmp/lintian.err" >&2; fail "lintian"; }
if grep -E '^(E|W): ' "$tmp/lintian.out" >&2; then fail "lintian"; fi
echo "package lintian: ok"
