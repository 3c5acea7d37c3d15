# Sourced by scripts/test and scripts/fuzz: the run-end report. It notes
# every entry of the temporary folder (TMPDIR, else /tmp) as the run finds it, so that its end
# can say what is there now that wasn't (`report_temp_entries`): what a test,
# a fixture, a browser or a fuzz target left behind, or what another process
# made meanwhile (the owner is named when it isn't this user). It only says
# so; another process's files must not fail a run.
temp_root="${TMPDIR:-/tmp}"
temp_root="${temp_root%/}"
# One line each: the name, then a tab and the owner. Names holding a line
# break are shown with it as '?'.
temp_entries() {
  find "$temp_root/" -mindepth 1 -maxdepth 1 -printf '%f\t%u\0' 2>/dev/null | tr '\n\0' '?\n' | LC_ALL=C sort
}
temp_entries_before="$(temp_entries)"

# $1: what ran (for the message).
report_temp_entries() {
  local left me
  left="$(LC_ALL=C comm -13 <(printf '%s\n' "$temp_entries_before") <(temp_entries) | sed '/^$/d')"
  [ -n "$left" ] || return 0
  me="$(id -un)"
  echo
  echo "Left in $temp_root since the $1 began ($(wc -l <<<"$left") entries; its own, unless another" \
    "process made them meanwhile):"
  awk -F '\t' -v root="$temp_root" -v me="$me" \
    '{ owner = $NF; sub(/\t[^\t]*$/, ""); print "  " root "/" $0 (owner == me ? "" : " (owned by " owner ")") }' <<<"$left"
}

# Whether process $1 is this shell or runs below it (walking the parents).
descends_from_self() {
  local pid=$1 line rest
  while [ "$pid" -gt 1 ]; do
    [ "$pid" -eq "$$" ] && return 0
    read -r line <"/proc/$pid/stat" 2>/dev/null || return 1
    rest=${line##*) }
    set -- $rest
    pid=$2
  done
  return 1
}

# The user's processes still alive whose environment holds
# VARU_TEST_RUN_DIR=$1, but this shell and what it runs: what the run
# started and left running (a test's children inherit the variable). One
# line each, the pid and the start of the command line.
run_processes() {
  local marker="VARU_TEST_RUN_DIR=$1" dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ -O "$dir" ] || continue
    grep -qzxF -e "$marker" "$dir/environ" 2>/dev/null || continue
    descends_from_self "$pid" && continue
    printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | cut -c1-200)"
  done
}

# Names the processes of the run (VARU_TEST_RUN_DIR) still alive.
# $1: what ran (for the message).
report_run_processes() {
  local left
  left="$(run_processes "$VARU_TEST_RUN_DIR")"
  [ -n "$left" ] || return 0
  echo
  echo "Processes of the $1 still running ($(wc -l <<<"$left"); their environment names $VARU_TEST_RUN_DIR):"
  sed 's/^/  /' <<<"$left"
}

# The tests of ctest's log $1 whose first try failed and whose rerun
# (`--repeat until-pass:2`) passed, each with its rerun's time and load when
# the line was stamped. ctest prints a rerun's result without the "n/total"
# count in front; the name is all between the "#n: " and the dots, spaces and
# all (a parameterised test's "Name/0  # GetParam() = ...").
report_flaky() {
  local flaky
  flaky=$(sed -nE 's/^ +Test +#[0-9]+: (.*[^ ]) +\.+ +Passed +[0-9.]+ sec *(\[[^]]*\])?.*$/\1 \2/p' "$1" |
    sed -E 's/ +$//' | LC_ALL=C sort -u)
  [ -n "$flaky" ] || return 0
  echo
  echo "Passed only on the second try ($(wc -l <<<"$flaky"); flaky, to be fixed; the rerun's time and load):"
  sed 's/^/  /' <<<"$flaky"
}
