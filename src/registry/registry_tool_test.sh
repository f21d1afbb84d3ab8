#!/bin/sh
# quelmo-registry against a store of its own: set, read back, delete.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export QUELMO_REGISTRY="$dir/registry.db"
fail() { echo "FAILED: $*" >&2; exit 1; }

if "$tool" get HKLM 'SOFTWARE\QUELMO' debug; then fail "value before any write"; fi
[ ! -e "$QUELMO_REGISTRY" ] || fail "a read made the store file"
"$tool" set HKLM 'SOFTWARE\QUELMO' debug 1
[ "$("$tool" get HKLM 'software\quelmo' DEBUG)" = 1 ] || fail "text read back"
"$tool" set-number HKLM 'SOFTWARE\QUELMO' debug 0x10
[ "$("$tool" get HKLM 'SOFTWARE\QUELMO' debug)" = 16 ] || fail "number read back"
"$tool" delete HKLM 'SOFTWARE\QUELMO' debug
if "$tool" get HKLM 'SOFTWARE\QUELMO' debug; then fail "value after delete"; fi
if "$tool" delete HKLM 'SOFTWARE\QUELMO' debug 2>/dev/null; then fail "second delete"; fi
if "$tool" set-number HKLM 'SOFTWARE\QUELMO' debug x 2>/dev/null; then fail "bad number"; fi

# The machine's store and a user's own: HKLM is one file for every user,
# written by root alone; HKCU is each user's. Root writes, a second user
# (nobody, with a home of its own) reads, and is refused a write in plain
# words.
unset QUELMO_REGISTRY
machine="$dir/etc/quelmo/registry.db"
export QUELMO_MACHINE_REGISTRY="$machine"
export HOME="$dir/root-home"
unset XDG_CONFIG_HOME
"$tool" set HKLM 'SOFTWARE\QUELMO' debug 1
[ -f "$machine" ] || fail "HKLM was not written to the machine's store"
[ ! -e "$HOME/.config/quelmo/registry.db" ] || fail "HKLM was written to root's own store"
"$tool" set HKCU 'Software\QUELMO' mine root
[ -f "$HOME/.config/quelmo/registry.db" ] || fail "HKCU was not written to root's own store"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "second user: skipped (needs root and setpriv)"; exit 0
fi
chmod 755 "$dir"
# A copy the second user can reach: the build tree may lie in a folder of
# root's alone (a clone in a mktemp -d folder is 0700).
cp "$tool" "$dir/quelmo-registry"
tool="$dir/quelmo-registry"
user_home="$dir/user-home"
mkdir "$user_home" && chown nobody:nogroup "$user_home"
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$user_home" QUELMO_MACHINE_REGISTRY="$machine" "$@"
}
[ "$(as_nobody "$tool" get HKLM 'SOFTWARE\QUELMO' debug)" = 1 ] ||
  fail "a second user does not read the machine's value"
if as_nobody "$tool" get HKCU 'Software\QUELMO' mine; then fail "a second user reads root's HKCU"; fi
status=0
as_nobody "$tool" set HKLM 'SOFTWARE\QUELMO' debug 0 2>"$dir/refused" || status=$?
[ "$status" -eq 1 ] || fail "a second user's HKLM write ended with $status"
grep -q "writing HKLM needs root" "$dir/refused" || { cat "$dir/refused" >&2; fail "no plain refusal"; }
[ "$("$tool" get HKLM 'SOFTWARE\QUELMO' debug)" = 1 ] || fail "the refused write changed the value"
as_nobody "$tool" set HKCU 'Software\QUELMO' mine nobody
[ "$(as_nobody "$tool" get HKCU 'Software\QUELMO' mine)" = nobody ] || fail "a second user's HKCU"
[ "$("$tool" get HKCU 'Software\QUELMO' mine)" = root ] || fail "root's HKCU changed"
echo "registry tool: ok"
