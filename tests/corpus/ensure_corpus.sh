#!/bin/sh
# Makes the test corpus in DIR once (make_corpus.sh, and again when that
# script changes), under a lock, so that
# the build trees sharing DIR (scripts/build.sh, scripts/sanitized-tree.sh) and
# test.sh make it once between them.
#   tests/corpus/ensure_corpus.sh DIR
set -eu
dir="${1:?usage: ensure_corpus.sh DIR}"
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
# Made, and after the script last changed: nothing to do.
[ -f "$dir/.made" ] && [ "$dir/.made" -nt "$(dirname "$0")/make_corpus.sh" ] && exit 0
rm -rf "$dir"
sh "$(dirname "$0")/make_corpus.sh" "$dir" >/dev/null
touch "$dir/.made"
