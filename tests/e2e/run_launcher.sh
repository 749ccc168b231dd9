#!/bin/sh
# Started by WebKitWebDriver in place of the launcher: runs it, noting its process id and exit
# status in the files the harness names, so a test can see how the launcher ended, and keeping
# its standard error in a third.
"$VELMORA_LAUNCHER" "$@" 2>>"$VELMORA_STDERR_FILE" &
child=$!
echo "$child" > "$VELMORA_PID_FILE"
wait "$child"
status=$?
echo "$status" > "$VELMORA_EXIT_FILE.tmp" && mv "$VELMORA_EXIT_FILE.tmp" "$VELMORA_EXIT_FILE"
exit "$status"
