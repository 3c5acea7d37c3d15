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
# The X displays' lock files there are now, each with the process it names
# (a display number taken again by another X server is a new lock).
x_lock_names() {
  local lock pid
  for lock in "$x_root"/.X*-lock; do
    [ -f "$lock" ] || continue
    read -r pid 2>/dev/null <"$lock" || pid=""
    echo "${lock##*/} $pid"
  done | LC_ALL=C sort
}
x_locks_before="$(x_lock_names)"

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
# lock names is gone (as an X server itself takes over a stale lock), and
# is the X server $2 when that is given.
remove_dead_display() {
  local lock="$x_root/.X$1-lock" pid
  [ -f "$lock" ] && read -r pid 2>/dev/null <"$lock" || return 0
  [[ "$pid" =~ ^[0-9]+$ ]] && [ ! -d "/proc/$pid" ] || return 0
  [ -z "${2:-}" ] || [ "$pid" = "$2" ] || return 0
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
  remove_tree "$1" "a desktop session's folder"
}

# What the run's desktop sessions left when their keepers were killed as
# well as their tests: each session notes its folder in the run's folder
# ($1/desktop-sessions), and the test inside it wrote its display and bus
# address there. A session whose X server was still ending when its keeper
# tidied up keeps its note, naming the display and the X server after the
# folder: that server's lock goes once the server is gone. Then any display
# whose lock file is new since the run began and names a process that is
# gone: a session that never got to write either. The X server's lock and
# socket, the bus's socket and the session's folder go; what still runs
# keeps its files.
remove_session_leftovers() {
  local note home display server lock name pid
  for note in "$1"/desktop-sessions/*; do
    [ -f "$note" ] || continue
    home="" display="" server=""
    { read -r home && read -r display && read -r server; } 2>/dev/null <"$note" || true
    [ -n "$home" ] || continue
    # Only a session's own folder, made in the temporary folder.
    case "$home" in "$temp_root"/varu-desktop-*) remove_session_files "$home" ;; esac
    display="${display#:}"
    if [[ "$display" =~ ^[0-9]+$ && "$server" =~ ^[0-9]+$ ]]; then remove_dead_display "$display" "$server"; fi
  done
  for lock in "$x_root"/.X*-lock; do
    [ -O "$lock" ] || continue
    name="${lock#"$x_root"/}"
    read -r pid 2>/dev/null <"$lock" || pid=""
    grep -qxF -e "$name $pid" <<<"$x_locks_before" && continue
    display="${name#.X}"
    display="${display%-lock}"
    if [[ "$display" =~ ^[0-9]+$ ]]; then remove_dead_display "$display"; fi
  done
}

# Removes the folder $1 with all in it, the folders a test killed before
# its end left read-only too, but never crosses into a mount: a mount at or
# below it (this shell's mount namespace, /proc/self/mountinfo) stays whole
# with the folders on the way to it, and is named, as is any loop device
# whose backing file is in the folder; a bind mount of the same file system
# is a mount too. $2: what the folder is (for the message).
remove_tree() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 0
  python3 -c 'import os, stat, sys
root = os.path.abspath(sys.argv[1])
what = sys.argv[2]
def unescape(field):
    # mountinfo writes a space, tab, line break and backslash as \ooo.
    out, i = "", 0
    while i < len(field):
        if field[i] == "\\" and field[i + 1:i + 4].isdigit():
            out += chr(int(field[i + 1:i + 4], 8))
            i += 4
        else:
            out += field[i]
            i += 1
    return out
def below(path):
    return path == root or path.startswith(root + "/")
mounts = {}
try:
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = unescape(fields[4])
            kind = fields[fields.index("-") + 1] if "-" in fields else "?"
            if below(point):
                mounts[point] = kind
except OSError:
    pass
loops = []
try:
    names = sorted(os.listdir("/sys/block"))
except OSError:
    names = []
for name in names:
    if not name.startswith("loop"):
        continue
    try:
        with open(f"/sys/block/{name}/loop/backing_file") as f:
            backing = f.read().rstrip("\n")
    except OSError:
        continue
    if below(backing.removesuffix(" (deleted)")):
        loops.append((f"/dev/{name}", backing))
# Depth first without recursion (a test may leave a deep tree), each
# folder opened for its owner first; a mount point is neither entered nor
# removed, nor is any folder on the way to one.
removed_all = True
if root not in mounts:
    stack, folders = [root], []
    while stack:
        folder = stack.pop()
        folders.append(folder)
        try:
            entries = list(os.scandir(folder))
        except OSError:
            removed_all = False
            continue
        for e in entries:
            try:
                if e.is_dir(follow_symlinks=False):
                    if e.path in mounts:
                        continue
                    mode = e.stat(follow_symlinks=False).st_mode
                    if mode & 0o700 != 0o700:
                        os.chmod(e.path, stat.S_IMODE(mode) | 0o700)
                    stack.append(e.path)
                else:
                    os.unlink(e.path)
            except FileNotFoundError:
                pass
            except OSError:
                removed_all = False
    for folder in reversed(folders):
        try:
            os.rmdir(folder)
        except FileNotFoundError:
            pass
        except OSError:
            removed_all = False
if mounts:
    print(f"\nLeft {root} ({what}): {len(mounts)} mounts there, not crossed (unmount each, then remove it):")
    for point in sorted(mounts):
        print(f"  {point} ({mounts[point]})")
elif not removed_all and os.path.lexists(root):
    print(f"\nLeft {root} ({what}): some of it couldn'"'"'t be removed.")
if loops:
    print(f"\nLoop devices still attached to files in {root} ({len(loops)}; losetup -d each):")
    for device, backing in loops:
        print(f"  {device}: {backing}")' "$1" "${2:-a folder}"
}

# Removes the run's folder $1 with all in it (remove_tree).
remove_run_folder() {
  remove_tree "$1" "the run's folder"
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
