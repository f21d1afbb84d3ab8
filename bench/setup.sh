#!/bin/sh
# Installs what bench/table.py needs beyond the build's own packages:
# GNU parallel (the --jobs comparison), strace (the system-call counts) and
# GNU time (peak memory). Through sudo when not root.
set -eu
missing=""
command -v parallel >/dev/null 2>&1 || missing="$missing parallel"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
[ -x /usr/bin/time ] || missing="$missing time"
command -v taskset >/dev/null 2>&1 || missing="$missing util-linux"
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
