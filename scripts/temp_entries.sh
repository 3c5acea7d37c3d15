# Sourced by scripts/test and scripts/fuzz: the run-end report. It notes
# every entry of the temporary folder (TMPDIR, else /tmp) as the run finds it, so that its end
# can say what is there now that wasn't (`report_temp_entries`): what a test,
# a fixture, a browser or a fuzz target left behind, or what another process
# made meanwhile (the owner is named when it isn't this user). It only says
# so; another process's files must not fail a run. It also removes what
# killed desktop sessions left (`remove_session_leftovers`, and the window
# flows' keeper through `remove_session_files`): files nothing holds any more.
# And it removes the run's folder (`remove_run_folder`) and the port locks no
# process holds (`remove_stale_port_locks`).
temp_root="${TMPDIR:-/tmp}"
temp_root="${temp_root%/}"
# Where X servers keep their lock files and sockets: /tmp, whatever TMPDIR
# says (VARU_TEST_X_ROOT only for the tests of these functions).
x_root="${VARU_TEST_X_ROOT:-/tmp}"
# One line each: the name, then a tab and the owner. Names holding a line
# break are shown with it as '?'.
temp_entries() {
  find "$temp_root/" -mindepth 1 -maxdepth 1 -printf '%f\t%u\0' 2>/dev/null | tr '\n\0' '?\n' | LC_ALL=C sort
}
temp_entries_before="$(temp_entries)"
# The X displays' lock files there are now.
x_locks_before="$(find "$x_root/" -mindepth 1 -maxdepth 1 -name '.X*-lock' -printf '%f\n' 2>/dev/null | LC_ALL=C sort)"

# Whether a Unix socket at $1 is there and nothing listens on it (a
# connection is refused).
dead_socket() {
  [ -S "$1" ] || return 1
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
except ConnectionRefusedError:
    sys.exit(0)
except OSError:
    pass
sys.exit(1)' "$1"
}

# Removes the lock file and socket of X display $1 when the process the
# lock names is gone (as an X server itself takes over a stale lock).
remove_dead_display() {
  local lock="$x_root/.X$1-lock" pid
  [ -f "$lock" ] && read -r pid 2>/dev/null <"$lock" || return 0
  [[ "$pid" =~ ^[0-9]+$ ]] && [ ! -d "/proc/$pid" ] || return 0
  rm -f "$lock"
  if dead_socket "$x_root/.X11-unix/X$1"; then rm -f "$x_root/.X11-unix/X$1"; fi
}

# Removes what the desktop session whose folder is $1 left: the X server's
# lock and socket and the bus's socket named in the folder's .started
# (display, then bus address, one a line, written by what ran inside the
# session; missing when the session never got to run it) when nothing holds
# them any more, then the folder.
remove_session_files() {
  local display bus
  if [ -f "$1/.started" ] && { read -r display && read -r bus; } 2>/dev/null <"$1/.started"; then
    display="${display#:}"
    display="${display%%.*}"
    if [[ "$display" =~ ^[0-9]+$ ]]; then remove_dead_display "$display"; fi
    case "$bus" in unix:path=*)
      bus="${bus#unix:path=}"
      bus="${bus%%,*}"
      if dead_socket "$bus"; then rm -f "$bus"; fi
      ;;
    esac
  fi
  rm -rf "$1"
}

# What the run's desktop sessions left when their keepers were killed as
# well as their tests: each session notes its folder in the run's folder
# ($1/desktop-sessions), and the test inside it wrote its display and bus
# address there. Then any display whose lock file is new since the run began
# and names a process that is gone: a session that never got to write
# either. The X server's lock and socket, the bus's socket and the
# session's folder go; what still runs keeps its files.
remove_session_leftovers() {
  local note home display lock name
  for note in "$1"/desktop-sessions/*; do
    [ -f "$note" ] || continue
    read -r home <"$note" || continue
    # Only a session's own folder, made in the temporary folder.
    case "$home" in "$temp_root"/varu-desktop-*) remove_session_files "$home" ;; esac
  done
  for lock in "$x_root"/.X*-lock; do
    [ -O "$lock" ] || continue
    name="${lock#"$x_root"/}"
    grep -qxF -e "$name" <<<"$x_locks_before" && continue
    display="${name#.X}"
    display="${display%-lock}"
    if [[ "$display" =~ ^[0-9]+$ ]]; then remove_dead_display "$display"; fi
  done
}

# Removes the run's folder $1 with all in it, the folders a test killed
# before its end left read-only too.
remove_run_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 0
  find "$1" -type d ! -perm -u=rwx -exec chmod u+rwx {} + 2>/dev/null || true
  rm -rf "$1"
}

# Removes the files of the port lock folder $1 that no process holds (their
# tests were killed before their end let go), as a test process's end does,
# and then the folder when it is empty. A file is removed only while locked
# here and still under its name; a lock another process holds stays.
remove_stale_port_locks() {
  python3 -c 'import errno, fcntl, os, stat, sys
try:
    folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
except OSError:
    sys.exit(0)
if os.fstat(folder).st_uid != os.geteuid():
    sys.exit(0)
for name in os.listdir(folder):
    if not name.isdigit():
        continue
    try:
        fd = os.open(name, os.O_RDWR | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder)
    except OSError:
        continue
    try:
        held = os.fstat(fd)
        if not stat.S_ISREG(held.st_mode):
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            continue
        named = os.stat(name, dir_fd=folder, follow_symlinks=False)
        if (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
            os.unlink(name, dir_fd=folder)
    except OSError:
        pass
    finally:
        os.close(fd)
try:
    os.rmdir(sys.argv[1])
except OSError:
    pass' "$1"
}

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
