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
