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
# What one job of the sanitizer builds and tests takes at its peak, in MB,
# as measured on the ASan build: a compile of the largest sources 0.8 to
# 1 GB (most take less); a link of a test executable 4 to 9.5 GB (the link
# pool is sized at configure time, VARU_LINK_MB in CMakeLists.txt); a test
# process 0.1 to 0.3 GB at start, and a heavy test, a launcher with its web
# processes and X server besides, three slots.
compile_mb=768
link_mb=8192
test_slot_mb=768
