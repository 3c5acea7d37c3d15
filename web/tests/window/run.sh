#!/usr/bin/env bash
# Runs the real-window flows: a display and a session bus of their own, then
# WebKitWebDriver drives the launcher given as the first argument. Further
# arguments pick flows by file name; without them VARU_WINDOW_FLOWS does (a
# list of names, for a run through ctest), else all of them run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VARU_LAUNCHER_BIN="$1"
export VARU_WINDOW_FAKES_BIN="$2"
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is missing: run scripts/setup" >&2; exit 1; }
flows=("${@:3}")
if [ ${#flows[@]} -eq 0 ] && [ -n "${VARU_WINDOW_FLOWS:-}" ]; then read -ra flows <<<"$VARU_WINDOW_FLOWS"; fi
cd "$here/../.."
# The launcher hosts WebKit under UBSan: its suppressions are added when the
# caller's options name none.
case ":${UBSAN_OPTIONS:-}:" in
  *:suppressions=*) ;;
  *) export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/../../../tests/ubsan.supp" ;;
esac
# Sanitizer reports come unsymbolized (module and offset): the leak check at
# each launcher's exit would otherwise unpack the compressed debug data of the
# whole executable and its libraries to match GTK's and WebKit's suppressed
# leaks, which holds every quit for tens of seconds on a loaded machine.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}symbolize=0"
# WebKit paints with the CPU: its GPU painting threads would run on Mesa's
# software rasteriser under the virtual display, which faults now and then
# and takes the page's web process down with it.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
# The session (Xvfb, its bus, WebDriver, the launchers) runs in a process
# group of its own. Its keeper is outside this script's process tree (forked
# away by setsid -f), so that ctest's kill of a test at its timeout, which
# takes the test and everything below it at once, leaves it: it reads the
# session's group from a pipe only this script holds, and once the pipe
# closes (the script ended, however it ended) and the session didn't end on
# its own, ends the group with SIGTERM (SIGKILL after 10 s), so that Xvfb and
# dbus-daemon remove their lock files and sockets. Then it removes what they
# couldn't (the session notes its display and bus in .started) and the folder
# where xvfb-run makes its own. The flows get the temporary folder this script
# had.
session_tmp="$(mktemp -d "${TMPDIR:-/tmp}/varu-window-session-XXXXXX")"
if [ -n "${TMPDIR+x}" ]; then keep_tmpdir=(env "TMPDIR=$TMPDIR"); else keep_tmpdir=(env -u TMPDIR); fi
keeper='source "$1/scripts/temp_entries.sh"
read -r session || session=
read -r ended || ended=
cat >/dev/null
if [ -n "$session" ] && [ "$ended" != ended ]; then
  kill -TERM -- "-$session" 2>/dev/null
  for _ in $(seq 100); do kill -0 -- "-$session" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$session" 2>/dev/null
fi
remove_session_files "$2"'
exec {life}> >(exec setsid -f bash -c "$keeper" keeper "$here/../../.." "$session_tmp" >/dev/null 2>&1)
TMPDIR="$session_tmp" setsid xvfb-run -a -s "-screen 0 1400x900x24" "${keep_tmpdir[@]}" dbus-run-session -- \
  sh -c 'printf "%s\n%s\n" "$DISPLAY" "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$@"' "$session_tmp/.started" \
  npm exec --offline -- vitest run --config vitest.window.config.ts ${flows[@]+"${flows[@]}"} {life}>&- &
session=$!
echo "$session" >&"$life"
status=0
wait "$session" || status=$?
echo ended >&"$life"
rm -rf "$session_tmp"
exit "$status"
