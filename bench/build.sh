# Builds the release preset's targets a bench needs, sourced by its run script
# after scripts/env.sh.
#
#   bench_build TARGET...
#
# Builds with the README's job count (scripts/env.sh's $jobs) unless
# VARU_BENCH_JOBS says otherwise. VARU_BENCH_NO_BUILD=1 runs against the build
# already in build/release and builds nothing; a missing target then fails.
bench_build() {
  if [[ "${VARU_BENCH_NO_BUILD:-}" == 1 ]]; then
    [[ -f "$root/build/release/build.ninja" ]] || { echo "VARU_BENCH_NO_BUILD=1 but build/release isn't built" >&2; return 1; }
    return 0
  fi
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${VARU_BENCH_JOBS:-$jobs}" --target "$@" >/dev/null
}
