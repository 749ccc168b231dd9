#!/usr/bin/env python3
"""Remembers which sources clang-tidy found clean, so that a later run checks only what changed.

A source is known clean when clang-tidy passed it with the same key before: the key digests the
source as the preprocessor gives it (every header it reads, the tree's own folder written as one
placeholder so another clone of the same tree hits), its compile command, every .clang-tidy of
the tree and the clang-tidy version. clang-tidy reads nothing else, so a source with a known key
gives the same (empty) result again.

  tidy_cache.py pending BUILD_DIR FILE...   prints the FILEs without a clean record; keeps their
                                            keys in BUILD_DIR for `record`
  tidy_cache.py record BUILD_DIR            records the kept keys as clean (after a clean run)

The records live in $VELMORA_TIDY_CACHE (default ~/.cache/velmora-clang-tidy), one empty file
per key.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

TOP = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
CACHE = os.environ.get("VELMORA_TIDY_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "velmora-clang-tidy")
CLANG = "/usr/lib/llvm-16/bin/clang++"
TIDY_ARGS = ["-extra-arg=-Wthread-safety"]


def normalised(text):
    return text.replace(TOP, "<top>")


def common_key():
    digest = hashlib.sha256()
    version = subprocess.run(["clang-tidy-16", "--version"], capture_output=True, text=True)
    digest.update(version.stdout.encode())
    digest.update(" ".join(TIDY_ARGS).encode())
    configs = subprocess.run(["git", "ls-files", "-z", "*.clang-tidy", ".clang-tidy"], cwd=TOP,
                             capture_output=True, text=True).stdout.split("\0")
    for path in sorted(filter(None, configs)):
        digest.update(path.encode() + b"\0")
        with open(os.path.join(TOP, path), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def entry_args(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    # The compiler (behind ccache, when it is there), its output and its dependency file go;
    # clang-tidy reads the rest.
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):
        args = args[1:]
    kept, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-MD", "-MMD", "-c"):
            kept.append(arg)
    return kept


def key_of(common, entry):
    args = entry_args(entry)
    preprocessed = subprocess.run(
        [CLANG, "-E", "-w", *[a for a in args if a != entry["file"]], entry["file"]],
        cwd=entry["directory"], capture_output=True, text=True, errors="replace")
    if preprocessed.returncode != 0:
        return None  # clang-tidy will say why
    digest = hashlib.sha256(common.encode())
    digest.update(normalised(entry["directory"] + "\0" + "\0".join(args)).encode())
    digest.update(normalised(preprocessed.stdout).encode())
    return digest.hexdigest()


def pending(build, files):
    database = json.load(open(os.path.join(build, "compile_commands.json")))
    entries = {}
    for entry in database:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        entries.setdefault(path, entry)
    common = common_key()
    wanted = [os.path.realpath(f) for f in files]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        keys = list(pool.map(lambda f: key_of(common, entries[f]) if f in entries else None,
                             wanted))
    kept = {}
    for path, key in zip(wanted, keys):
        if key is None or not os.path.exists(os.path.join(CACHE, key)):
            print(path)
            if key is not None:
                kept[path] = key
    with open(os.path.join(build, "tidy-pending.json"), "w") as f:
        json.dump(kept, f)


def record(build):
    with open(os.path.join(build, "tidy-pending.json")) as f:
        kept = json.load(f)
    os.makedirs(CACHE, exist_ok=True)
    for key in kept.values():
        open(os.path.join(CACHE, key), "w").close()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "pending":
        pending(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] == "record":
        record(sys.argv[2])
    else:
        sys.exit(__doc__)
