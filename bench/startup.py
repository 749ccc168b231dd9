#!/usr/bin/env python3
"""Start-up benchmark: time to the page's first complete paint and memory of all processes,
the launcher against a bare WebKitGTK window showing the same page files, in one run.

    bench/startup.py [--build build/ci] [--runs 7] [--bus session|none] [--a11y] [--cold-shaders]

Runs itself under xvfb-run (and dbus-run-session unless --bus none) when there is no display.
"First complete paint" is the moment the window's pixels (five rows across it) match the settled
look captured beforehand; CPU is the processor time the program's whole process tree (UI, web,
network and sandbox helpers) had used by then, which load from other programs does not stretch;
memory is summed over the tree one second after the paint, as PSS (shared pages split between
processes) and as plain RSS.

  --bus none      no session bus, as in a bare container (GLib then autolaunches one)
  --a11y          let GTK's accessibility bridge start, as it does on a desktop
  --cold-shaders  empty the GL shader cache before every measured run: a first start, or the
                  first after a graphics driver update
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
    parser.add_argument("--bus", choices=("session", "none"), default="session")
    parser.add_argument("--a11y", action="store_true")
    parser.add_argument("--cold-shaders", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        # A session bus as on a desktop; the accessibility bus starts on demand through it.
        bus = ["dbus-run-session", "--"] if args.bus == "session" else []
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + bus +
                  [sys.executable] + sys.argv)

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
    # Mesa keeps its shader cache under the home of the user's passwd entry, not under $HOME,
    # unless XDG_CACHE_HOME says where; WebKit's sandbox lets the web process write only the
    # cache folder it derives from $HOME. With HOME moved here the two would disagree and every
    # sandboxed start would compile all its shaders again, which a desktop session, where HOME is
    # the passwd home, never does. Both sides share this cache, as they would on a desktop.
    cache = os.path.join(work, "cache")
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CACHE_HOME=cache)
    if not args.a11y:
        env["NO_AT_BRIDGE"] = "1"
    if args.bus == "none":
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    loads = []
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
                if args.cold_shaders:
                    shutil.rmtree(os.path.join(cache, "mesa_shader_cache"), ignore_errors=True)
                loads.append(os.getloadavg()[0])
                out = subprocess.run([probe, "measure", ref, "20", "--"] + programs[name], env=env,
                                     capture_output=True, text=True)
                fields = dict(kv.split("=") for kv in out.stdout.split())
                results[name].append({k: float(v) for k, v in fields.items()})
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    print(f"{args.runs} runs each, medians (paint: ms from exec to the first complete paint; cpu: ms "
          "of processor time all processes used until then)")
    print(f"load average (1 min) at the runs: median {statistics.median(loads):.2f}, "
          f"{min(loads):.2f} to {max(loads):.2f}; bus: {args.bus}; accessibility bridge: "
          f"{'on' if args.a11y else 'off'}; shader cache: {'cold' if args.cold_shaders else 'warm'}")
    print("bare: a plain WebKitGTK window; +sandbox: web-process sandbox on; +rgba: RGBA window")
    print("visual; +clear: transparent view background; bare+same: all three, as the launcher")
    print(f"{'program':14} {'paint ms':>9} {'cpu ms':>7} {'PSS MiB':>8} {'RSS MiB':>8} {'procs':>5}")
    for name in programs:
        print(f"{name:14} {median(name, 'paint_ms'):9.0f} {median(name, 'cpu_ms'):7.0f} "
              f"{median(name, 'pss_kb') / 1024:8.1f} "
              f"{median(name, 'rss_kb') / 1024:8.1f} {median(name, 'processes'):5.0f}")
    def ratio(base, key):
        return median("launcher", key) / median(base, key)

    for base in ("bare", "bare+sandbox", "bare+same"):
        print(f"launcher / {base}: time {ratio(base, 'paint_ms'):.2f}x, "
              f"cpu {ratio(base, 'cpu_ms'):.2f}x, PSS {ratio(base, 'pss_kb'):.2f}x, "
              f"RSS {ratio(base, 'rss_kb'):.2f}x")
    failed = [n for n in programs for r in results[n] if r["paint_ms"] < 0]
    if failed:
        print("runs without a complete paint within 20 s:", ", ".join(failed))


if __name__ == "__main__":
    main()
