# Sourced by scripts/test and scripts/fuzz: notes the varu-* entries of the
# temporary folder (TMPDIR, else /tmp) as the run finds them, so that its end
# can say what is there now that wasn't (`report_temp_entries`): what a test,
# a fixture or a fuzz target left behind, or what another process made
# meanwhile. It only says so; another process's files must not fail a run.
temp_root="${TMPDIR:-/tmp}"
temp_root="${temp_root%/}"
temp_entries() {
  find "$temp_root/" -mindepth 1 -maxdepth 1 -name 'varu-*' -user "$(id -u)" -printf '%f\n' 2>/dev/null |
    LC_ALL=C sort
}
temp_entries_before="$(temp_entries)"

# $1: what ran (for the message).
report_temp_entries() {
  local left
  left="$(LC_ALL=C comm -13 <(printf '%s\n' "$temp_entries_before") <(temp_entries) | sed '/^$/d')"
  [ -n "$left" ] || return 0
  echo
  echo "Left in $temp_root since the $1 began ($(wc -l <<<"$left") entries; its own, unless another" \
    "process made them meanwhile):"
  sed "s|^|  $temp_root/|" <<<"$left"
}
