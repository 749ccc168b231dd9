#!/usr/bin/env python3
"""Start-up benchmark: time to the page's first complete paint and memory of all processes,
the launcher against a bare WebKitGTK window showing the same page files, in one run.

    bench/startup.py [--build build/ci] [--runs 7]

Runs itself under xvfb-run and dbus-run-session when there is no display. "First complete paint" is the moment the
window's pixels (five rows across it) match the settled look captured beforehand; memory is
summed over the program's whole process tree (UI, web, network and sandbox helpers) one second
after that, as PSS (shared pages split between processes) and as plain RSS.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "ci"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        # A session bus as on a desktop; without one, GLib autolaunches a bus per process.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session",
                               "--", sys.executable] + sys.argv)

    build = os.path.abspath(args.build)
    probe = os.path.join(build, "bench", "paint_probe")
    bare = [os.path.join(build, "bench", "bare_window"), os.path.join(build, "dist")]
    programs = {
        "launcher": [os.path.join(build, "src", "main", "launcher")],
        "bare": bare,
        # What each of the launcher's window properties costs on its own, then all together.
        "bare+sandbox": bare + ["--sandbox"],
        "bare+rgba": bare + ["--rgba"],
        "bare+clear": bare + ["--clear"],
        "bare+same": bare + ["--sandbox", "--rgba", "--clear"],
    }
    work = tempfile.mkdtemp(prefix="velmora-bench-")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), NO_AT_BRIDGE="1")
    try:
        for name, command in programs.items():
            ref = os.path.join(work, f"{name}.ref")
            subprocess.run([probe, "capture", ref, "12", "--"] + command, env=env, check=True,
                           stdout=subprocess.DEVNULL)
        results = {name: [] for name in programs}
        for run in range(args.runs):
            names = list(programs)
            order = names[run % len(names):] + names[:run % len(names)]  # rotate who goes first
            for name in order:
                ref = os.path.join(work, f"{name}.ref")
                out = subprocess.run([probe, "measure", ref, "20", "--"] + programs[name], env=env,
                                     capture_output=True, text=True)
                fields = dict(kv.split("=") for kv in out.stdout.split())
                results[name].append({k: float(v) for k, v in fields.items()})
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    print(f"{args.runs} runs each, medians (paint: ms from exec to the first complete paint)")
    print("bare: a plain WebKitGTK window; +sandbox: web-process sandbox on; +rgba: RGBA window")
    print("visual; +clear: transparent view background; bare+same: all three, as the launcher")
    print(f"{'program':14} {'paint ms':>9} {'PSS MiB':>8} {'RSS MiB':>8} {'procs':>5}")
    for name in programs:
        print(f"{name:14} {median(name, 'paint_ms'):9.0f} {median(name, 'pss_kb') / 1024:8.1f} "
              f"{median(name, 'rss_kb') / 1024:8.1f} {median(name, 'processes'):5.0f}")
    for base in ("bare", "bare+same"):
        print(f"launcher / {base}: time {median('launcher', 'paint_ms') / median(base, 'paint_ms'):.2f}x, "
              f"PSS {median('launcher', 'pss_kb') / median(base, 'pss_kb'):.2f}x, "
              f"RSS {median('launcher', 'rss_kb') / median(base, 'rss_kb'):.2f}x")
    failed = [n for n in programs for r in results[n] if r["paint_ms"] < 0]
    if failed:
        print("runs without a complete paint within 20 s:", ", ".join(failed))


if __name__ == "__main__":
    main()
