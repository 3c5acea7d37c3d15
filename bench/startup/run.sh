#!/usr/bin/env bash
# Builds the launcher and the start-up benchmark optimised and runs it under
# Xvfb with a session bus of its own: prints the time from exec to the window
# shown and the resident memory, for the launcher and for a bare WebKitGTK
# window loading the same page, with their ratios.
#   bench/startup/run.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/env.sh"
source "$root/bench/build.sh"
cd "$root"
bench_build varu-launcher varu_bare_webkit_window varu_startup_bench
build="$bench_dir"
dist="$build/web/dist"
[ -f "$dist/index.html" ] || { echo "the launcher was built without its front end ($dist)" >&2; exit 1; }
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
  "$build/bench/startup/varu_startup_bench" "$build/varu-launcher" "$build/bench/startup/varu_bare_webkit_window" \
  "$dist" "${1:-5}"
