#!/bin/sh
# Fails on any clang-tidy finding in the tree's own sources, under the .clang-tidy files of the
# tree, with clang's thread-safety analysis on. Needs a configured and built tree
# (compile_commands.json, generated sources).
# Usage: scripts/check-tidy.sh [--changed] [BUILD_DIR]   (default build/ci)
#   --changed  only the sources changed since the merge base with main (committed or not), and
#              for each changed header one source that includes it, where its findings show
# A source that clang-tidy passed before with the same preprocessed text, compile command,
# .clang-tidy files and clang-tidy is not checked again (scripts/tidy_cache.py; set
# VELMORA_TIDY_CACHE to an empty folder to check everything).
set -eu
cd "$(dirname "$0")/.."

changed=""
if [ "${1:-}" = "--changed" ]; then
  changed=1
  shift
fi
build=${1:-build/ci}
log="$build/clang-tidy.log"
status=0
# clang-tidy cannot read GCC's precompiled headers, so it gets the compile commands without them
# (and without the warnings turned off for them only): each source is checked with the includes
# it names itself.
db="$build/tidy"
mkdir -p "$db"
python3 - "$build" "$db" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1] + "/compile_commands.json"))
for entry in entries:
    entry["command"] = re.sub(
        r" -Winvalid-pch| -include \S*cmake_pch\.hxx| -Wno-array-bounds| -Wno-stringop-overflow",
        "", entry["command"])
json.dump(entries, open(sys.argv[2] + "/compile_commands.json", "w"), indent=0)
PY
if [ -n "$changed" ]; then
  base=$(git merge-base HEAD main)
  # The build's own record of which sources include which header (ninja -t deps).
  changed_paths=$(git diff --name-only --diff-filter=d "$base" -- && git ls-files --others --exclude-standard)
  # shellcheck disable=SC2086
  files=$(python3 - "$build" "$(pwd)" $changed_paths <<'PY'
import json, os, re, subprocess, sys
build, top = sys.argv[1], sys.argv[2]
own = re.compile(r"(src|tests|bench|demo)/.*\.(c|cpp|h|hpp)$")
changed = [os.path.realpath(os.path.join(top, p)) for p in sys.argv[3:] if own.match(p)]
database = json.load(open(os.path.join(build, "compile_commands.json")))
source_of = {}
for entry in database:
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    output = entry.get("output") or re.search(r"-o (\S+)", entry["command"]).group(1)
    source_of[os.path.normpath(os.path.join(entry["directory"], output))] = source
sources = set(source_of.values())
includers = {}
deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
current = None
for line in deps.splitlines():
    if line and not line.startswith(" "):
        current = source_of.get(os.path.normpath(os.path.join(build, line.split(":")[0])))
    elif current and line.strip():
        header = os.path.realpath(os.path.join(build, line.strip()))
        includers.setdefault(header, []).append(current)
chosen = set()
for path in changed:
    if path in sources:
        chosen.add(path)
    elif path.endswith((".h", ".hpp")) and path in includers:
        # Its own source first, else the first that includes it.
        stem = os.path.splitext(path)[0]
        users = sorted(includers[path], key=lambda s: (os.path.splitext(s)[0] != stem, s))
        chosen.add(users[0])
print("\n".join(sorted(chosen)))
PY
  )
  if [ -z "$files" ]; then
    echo "clang-tidy: no changed source since $(git rev-parse --short "$base") on main"
    exit 0
  fi
else
  files=$(python3 -c '
import json, os, re, sys
top = re.escape(os.path.realpath(sys.argv[2]))
for entry in json.load(open(os.path.join(sys.argv[1], "compile_commands.json"))):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if re.match(top + "/(src|tests|bench|demo)/", path):
        print(path)' "$build" "$(pwd)" | sort -u)
fi
# shellcheck disable=SC2086
pending=$(python3 scripts/tidy_cache.py pending "$db" $files)
echo "clang-tidy: $(echo "$files" | wc -l) source(s), $(echo "$pending" | grep -c .) not passed before"
if [ -n "$pending" ]; then
  # shellcheck disable=SC2046
  run-clang-tidy-16 -p "$db" -j "$(nproc)" -quiet -extra-arg=-Wthread-safety \
    $(echo "$pending" | python3 -c 'import re, sys; [print(f"^{re.escape(p)}$") for p in sys.stdin.read().split()]') \
    >"$log" 2>&1 || status=$?
else
  : >"$log"
fi
# A finding is a "file:line:column: warning|error:" line; a clang-tidy that could not run, or
# that crashed or was killed, leaves other lines. Show whichever explains the failure: the log
# stays in the build folder, which a CI run does not keep.
if grep -E -A3 ':[0-9]+:[0-9]+: (warning|error): ' "$log"; then
  status=1
elif [ "$status" -ne 0 ]; then
  grep -E 'terminated by signal|ASTMatcher: Processing|FunctionDecl|Unable to run|could not find|^error: ' \
    "$log" ||
    tail -n 60 "$log"
  # A known fault of this clang-tidy, which leaves the file unchecked.
  if grep -q 'terminated by signal' "$log"; then
    echo "clang-tidy crashed: its optional-access check (LLVM 16) fails on a structured binding" \
      "in a function that also reads an optional; bind by name there" >&2
  fi
fi
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems (full output in $log)" >&2
else
  python3 scripts/tidy_cache.py record "$db"
fi
exit "$status"
