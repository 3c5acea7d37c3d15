# Sourced by the build scripts: ccache settings that let the cache hit across
# clones in different folders, and sanitizer options for the test runs.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
jobs="$(nproc)"

# The memory available now (MemAvailable), in MB.
mem_available_mb() { awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo; }

# How many jobs of $1 MB each fit in the memory available now less $2 MB
# (none when not given): at least one, at most one a core.
jobs_for_memory() {
  local n=$((($(mem_available_mb) - ${2:-0}) / $1))
  ((n >= 1)) || n=1
  ((n <= $(nproc))) || n=$(nproc)
  echo "$n"
}
# What one job of the sanitizer builds and tests takes at its peak, in MB
# (MiB, as MemAvailable counts), as measured on the ASan build (each one's
# peak resident set): a compile 190 to 1750 MB, 630 on average over a
# random sample of 32 (the heaviest sources 1100 to 1750), so 1024 a compile
# (the long heavy ones weigh most at any moment); a link 2100 to 9960
# (varu_app_tests 9960, 4000 of it anonymous and the rest its mapped input
# and output files; varu_dev_tests 7760, the launcher 7460,
# varu_content_tests 4130), so 11264 a link, the link pool's figure too
# (scripts/test gives it to the configure as VARU_LINK_MB); a test process
# 100 to 300 MB at start, and a heavy test, a launcher with its web
# processes and X server besides, three slots.
compile_mb=1024
link_mb=11264
test_slot_mb=768
