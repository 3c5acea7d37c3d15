# Builds the release preset's targets a bench needs, sourced by its run script
# after scripts/env.sh.
#
#   bench_build TARGET...
#
# Builds with the README's job count (scripts/env.sh's $jobs) unless
# VARU_BENCH_JOBS says otherwise. VARU_BENCH_NO_BUILD=1 runs against the build
# already in build/release and builds nothing; a missing target then fails.
# VARU_BENCH_BUILD_DIR names another build to run, built already (the test
# command's smoke runs take its sanitizer build): nothing is built then.
# $bench_dir is the build a bench runs.
bench_dir="${VARU_BENCH_BUILD_DIR:-$root/build/release}"
bench_build() {
  if [[ -n "${VARU_BENCH_BUILD_DIR:-}" ]]; then
    [[ -f "$bench_dir/build.ninja" ]] || { echo "VARU_BENCH_BUILD_DIR=$bench_dir isn't a build" >&2; return 1; }
    return 0
  fi
  if [[ "${VARU_BENCH_NO_BUILD:-}" == 1 ]]; then
    [[ -f "$root/build/release/build.ninja" ]] || { echo "VARU_BENCH_NO_BUILD=1 but build/release isn't built" >&2; return 1; }
    return 0
  fi
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${VARU_BENCH_JOBS:-$jobs}" --target "$@" >/dev/null
}
