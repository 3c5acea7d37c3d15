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
# group of its own, and a keeper that dies with this script's process
# (killed at a timeout too: PR_SET_PDEATHSIG) ends that group with SIGTERM,
# so that Xvfb and dbus-daemon remove their lock files and sockets, and
# removes the folder where xvfb-run makes its own. The flows get the
# temporary folder this script had.
session_tmp="$(mktemp -d "${TMPDIR:-/tmp}/varu-window-session-XXXXXX")"
if [ -n "${TMPDIR+x}" ]; then keep_tmpdir=(env "TMPDIR=$TMPDIR"); else keep_tmpdir=(env -u TMPDIR); fi
TMPDIR="$session_tmp" setsid xvfb-run -a -s "-screen 0 1400x900x24" "${keep_tmpdir[@]}" dbus-run-session -- \
  npm exec --offline -- vitest run --config vitest.window.config.ts ${flows[@]+"${flows[@]}"} &
session=$!
setpriv --pdeathsig TERM bash -c 'trap '\''kill -TERM -- "-$0" 2>/dev/null; kill "$w"; rm -rf "$1"; exit 0'\'' TERM
  sleep infinity & w=$!; wait' "$session" "$session_tmp" &
keeper=$!
status=0
wait "$session" || status=$?
kill -TERM "$keeper"
wait "$keeper" || true
exit "$status"
