#!/bin/sh
# A manual page formats without a warning and names this version.
#   man_page_test.sh <manual page source> <version>
set -eu
page="$1"
version="$2"
warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)" || {
  echo "$warnings" >&2; echo "FAIL: groff" >&2; exit 1; }
[ -z "$warnings" ] || { echo "$warnings" >&2; echo "FAIL: groff warns" >&2; exit 1; }
title="$(basename "$page" .1 | tr a-z A-Z)"
grep -q "^\.TH $title 1 [0-9-]* \"quelmo $version\"" "$page" || {
  echo "FAIL: the page's .TH line does not name $title and quelmo $version" >&2; exit 1; }
echo "man page: ok"
