#!/usr/bin/env python3
"""Where a test run's time goes: the CPU-seconds and the wall time of every
CTest test of a built tree, each run alone (a few at once), with the CPU of
all its waited-for children counted. Under Wine the server's own CPU is
shown apart (it is no test's child).

  bench/test_costs.py build/linux [--at-once N] [-R REGEX]

Run it on cores nothing else uses, e.g. `taskset -c 0-5`: the CPU figures
hold under load, the wall figures do not."""
import argparse
import json
import os
import re
import subprocess
import sys
import time


def tests_of(tree):
    listing = subprocess.run(
        ["ctest", "--test-dir", tree, "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        yield test["name"], test["command"], props.get(
            "WORKING_DIRECTORY", tree), env


def server_ticks():
    """User and system ticks of every wineserver now running."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm == "wineserver":
            total += int(fields[11]) + int(fields[12])
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--at-once", type=int, default=3)
    parser.add_argument("-R", default="")
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    pending = [t for t in tests_of(tree) if re.search(args.R, t[0])]
    running = {}
    rows = []
    ticks = os.sysconf("SC_CLK_TCK")
    server_before = server_ticks()
    begun = time.monotonic()
    while pending or running:
        while pending and len(running) < args.at_once:
            name, command, cwd, env = pending.pop(0)
            proc = subprocess.Popen(command, cwd=cwd, env=env,
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            running[proc.pid] = (name, time.monotonic())
        pid, status, usage = os.wait4(-1, 0)
        if pid not in running:
            continue
        name, started = running.pop(pid)
        rows.append((usage.ru_utime + usage.ru_stime,
                     time.monotonic() - started, name,
                     os.waitstatus_to_exitcode(status)))
    wall = time.monotonic() - begun
    rows.sort(reverse=True)
    print(f"{'test':40} {'CPU-s':>8} {'wall s':>8}")
    for cpu, took, name, code in rows:
        mark = "" if code == 0 else f"  (status {code})"
        print(f"{name:40} {cpu:8.1f} {took:8.1f}{mark}")
    server = (server_ticks() - server_before) / ticks
    print(f"{'all':40} {sum(r[0] for r in rows):8.1f} {wall:8.1f}")
    if server:
        print(f"{'wineserver (no test child)':40} {server:8.1f}")


if __name__ == "__main__":
    sys.exit(main())
