#!/usr/bin/env python3
"""Start-up benchmark: how long until a person sees the launcher's page, and how much memory the
launcher holds, against three anchors in the same run.

    bench/startup.py [--build build/bench] [--runs 7] [--bus session|none] [--a11y]

Builds what it needs (the launcher, the anchors and the X-server probe) in --build, a release
build configured there unless the folder is already a build folder, and runs
itself under xvfb-run (and dbus-run-session unless --bus none) when there is no display.

First frame: the time from process start until the window shows the page as its settled look
does, the box around the title bar's logo included (a pixel check against a capture taken after
12 s). Memory: resident memory summed over the program and every process under it (web,
network and sandbox helpers) 10 s after the start. Each program is measured on first starts
(an empty home: no WebKit caches, no shader cache, no settings) and on later starts (a home that
a start of the same program has already used).

The anchors: a bare GTK window of the same size (the floor: nothing to load or paint), a bare
WebKitGTK view showing the same page files with its default settings, and the same view with
GPU compositing off.

  --bus none  no session bus, as in a bare container (GLib then autolaunches one)
  --a11y      let GTK's accessibility bridge start, as it does on a desktop
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRST_FRAME_LIMIT_S = 20
MEMORY_AT_S = 10
SETTLED_AT_S = 12


def build(folder):
    """Configures a release build in `folder` unless it is a build folder already."""
    if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVELMORA_BUILD_BENCH=ON",
                        "-DVELMORA_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "launcher", "bare_window",
                    "paint_probe", "velmora_dist"], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--bus", choices=("session", "none"), default="session")
    parser.add_argument("--a11y", action="store_true")
    args = parser.parse_args()
    folder = os.path.abspath(args.build)
    if not os.environ.get("DISPLAY"):
        build(folder)
        # A session bus as on a desktop; the accessibility bus starts on demand through it.
        bus = ["dbus-run-session", "--"] if args.bus == "session" else []
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + bus +
                  [sys.executable] + sys.argv)

    probe = os.path.join(folder, "bench", "paint_probe")
    bare = os.path.join(folder, "bench", "bare_window")
    dist = os.path.join(folder, "dist")
    programs = {
        "launcher": [os.path.join(folder, "src", "main", "launcher")],
        "gtk window": [bare, "--no-view"],
        "web view": [bare, dist],
        "web view, no compositing": [bare, dist, "--no-compositing"],
    }
    work = tempfile.mkdtemp(prefix="velmora-bench-")

    def environment(home):
        # Mesa's shader cache follows XDG_CACHE_HOME, as WebKit's caches do.
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        if not args.a11y:
            env["NO_AT_BRIDGE"] = "1"
        if args.bus == "none":
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def fresh_home():
        return tempfile.mkdtemp(dir=work)

    loads = []
    results = {kind: {name: [] for name in programs} for kind in ("first", "later")}
    try:
        refs, homes = {}, {}
        for name in ("gtk window", "web view, no compositing", "web view", "launcher"):
            # The settled look, from a start that also leaves this program's later-start home.
            homes[name] = fresh_home()
            refs[name] = os.path.join(work, f"{len(refs)}.ref")
            mode = "capture" if name == "gtk window" else "capture-page"
            captured = subprocess.run([probe, mode, refs[name], str(SETTLED_AT_S), "--"] +
                                      programs[name], env=environment(homes[name]),
                                      stdout=subprocess.DEVNULL).returncode == 0
            if not captured and name == "web view":
                # No page within a minute with compositing on: the same page as the view
                # without it shows it stands in (only the panels' backdrop blur differs).
                print("web view: no page within 60 s to capture; its runs are matched against "
                      "the look of the view without compositing", file=sys.stderr)
                refs[name] = refs["web view, no compositing"]
            elif not captured:
                sys.exit(f"{name}: no settled look to capture")
        for run in range(args.runs):
            names = list(programs)
            order = names[run % len(names):] + names[:run % len(names)]  # rotate who goes first
            for name in order:
                for kind in ("first", "later"):
                    home = fresh_home() if kind == "first" else homes[name]
                    loads.append(os.getloadavg()[0])
                    out = subprocess.run(
                        [probe, "measure", refs[name], str(FIRST_FRAME_LIMIT_S), str(MEMORY_AT_S),
                         "--"] + programs[name], env=environment(home), capture_output=True,
                        text=True)
                    fields = dict(kv.split("=") for kv in out.stdout.split())
                    if "paint_ms" not in fields:
                        print(f"{name}: the probe failed: {out.stderr.strip()}", file=sys.stderr)
                        continue
                    results[kind][name].append({k: float(v) for k, v in fields.items()})
                    if kind == "first":
                        shutil.rmtree(home, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def median(kind, name, key):
        # The time and processor time to the page count only for runs that showed it.
        shown = "paint_ms" if key in ("paint_ms", "cpu_ms") else "map_ms"
        values = [r[key] for r in results[kind][name] if r[shown] >= 0]
        return statistics.median(values) if values else float("nan")

    def ratio(a, b):
        return f"{a / b:.2f}x" if b > 0 else "n/a"

    print(f"{args.runs} runs each, medians. first frame: ms from process start until the page "
          f"(logo box and sampled rows) is on screen; map: ms until the window is mapped; cpu: ms "
          f"of processor time the whole process tree used until the first frame; RSS: MiB "
          f"resident, summed over the tree, {MEMORY_AT_S} s after the start")
    print(f"load average (1 min) at the runs: median {statistics.median(loads):.2f}, "
          f"{min(loads):.2f} to {max(loads):.2f}; bus: {args.bus}; accessibility bridge: "
          f"{'on' if args.a11y else 'off'}")
    for kind in ("first", "later"):
        print(f"\n{kind} starts")
        print(f"{'program':26} {'first frame':>11} {'map':>6} {'cpu':>6} {'RSS MiB':>8} "
              f"{'procs':>5} {'black first frames':>19}")
        for name in programs:
            rows = results[kind][name]
            black = sum(1 for r in rows if r["first_black"] >= 50 or r["map_ms"] < 0)
            print(f"{name:26} {median(kind, name, 'paint_ms'):11.0f} "
                  f"{median(kind, name, 'map_ms'):6.0f} {median(kind, name, 'cpu_ms'):6.0f} "
                  f"{median(kind, name, 'rss_kb') / 1024:8.1f} "
                  f"{median(kind, name, 'processes'):5.0f} {black:>13} of {len(rows)}")
        launcher = median(kind, "launcher", "paint_ms")
        for anchor in ("gtk window", "web view", "web view, no compositing"):
            print(f"launcher / {anchor}: first frame "
                  f"{ratio(launcher, median(kind, anchor, 'paint_ms'))}, cpu "
                  f"{ratio(median(kind, 'launcher', 'cpu_ms'), median(kind, anchor, 'cpu_ms'))}")
        fastest = min((median(kind, a, "paint_ms") for a in ("web view", "web view, no compositing")),
                      key=lambda v: v if v == v else float("inf"))  # nan: never showed the page
        print(f"launcher / fastest bare web view: first frame {ratio(launcher, fastest)}")
        print(f"launcher / web view: RSS "
              f"{ratio(median(kind, 'launcher', 'rss_kb'), median(kind, 'web view', 'rss_kb'))}")
        missing = [n for n in programs for r in results[kind][n] if r["paint_ms"] < 0]
        if missing:
            print(f"runs without the page within {FIRST_FRAME_LIMIT_S} s (left out of the "
                  f"medians): {', '.join(missing)}")


if __name__ == "__main__":
    main()
