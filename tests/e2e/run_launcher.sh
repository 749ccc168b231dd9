#!/bin/sh
# Started by WebKitWebDriver in place of the launcher: runs it, noting its process id and exit
# status in the files the harness names, so a test can see how the launcher ended; with
# VELMORA_STDERR_FILE set, its standard error goes to that file.
if [ -n "${VELMORA_STDERR_FILE:-}" ]; then
  "$VELMORA_LAUNCHER" "$@" 2>>"$VELMORA_STDERR_FILE" &
else
  "$VELMORA_LAUNCHER" "$@" &
fi
child=$!
echo "$child" > "$VELMORA_PID_FILE"
wait "$child"
status=$?
echo "$status" > "$VELMORA_EXIT_FILE.tmp" && mv "$VELMORA_EXIT_FILE.tmp" "$VELMORA_EXIT_FILE"
exit "$status"
