// The watch of a project's sources behind its deploy on change: an inotify
// watch on every folder of the tree (folders made later are watched as they
// come), hidden files and folders, jars and the build's output folder left
// out. A change waits for a short quiet before the deploy; changes that keep
// coming are said on the project, and the deploy goes ahead after a bound
// rather than never. A lost event queue (IN_Q_OVERFLOW) takes one full look
// over the tree. The watches go first where saves come from: the project's
// folder and its modules' (a folder with a build file), their build
// folders (`src`, `gradle`), the code below `src`, then its resources, then
// the rest, shallow before deep. Past the kernel's watch limit the watch
// looks over the folders it couldn't watch instead, and says so, with how
// late a change there may be found: every second at most, while nothing
// changes no more often than the look's own cost allows (so that a large
// unwatched tree takes a small share of a core), and never less often than
// a bound.
//
// Every wait follows the runtime's clock; the thread that waits for the
// kernel only wakes the watch, which reads the events itself, so nothing is
// read while a deploy runs. What a deploy writes meanwhile is taken as the
// new state: a build never starts another.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>

#include "core/async/cancel_token.h"

namespace varu::dev {

// How a project's watch follows its folder now, as its status shows it.
struct ProjectWatchNote {
  // Past the kernel's watch limit: the folders without a watch are looked
  // over from time to time.
  bool looking = false;
  // Changes keep coming: the deploy waits for them to settle.
  bool settling = false;
  // While looking: how late a change in a folder without a watch may be
  // found (the time to the next look and the look after it that sees it
  // settle, and the quiet), in whole seconds of a coarse scale, so that it
  // changes seldom.
  std::chrono::milliseconds late{0};
  bool operator==(const ProjectWatchNote&) const = default;
};

struct ProjectWatchOptions {
  std::filesystem::path root;
  // A folder whose tree isn't watched (the build's output); empty for none.
  std::filesystem::path output;
  // The deploy starts once no change came for this long.
  std::chrono::milliseconds quiet{300};
  // Changes without such a quiet for this long are said on the project.
  std::chrono::milliseconds settling_after{1000};
  // The deploy starts this long after the first change at the latest (for
  // a change a look found, after the look before it).
  std::chrono::milliseconds most_wait{10000};
  // The shortest time between two looks past the watch limit.
  std::chrono::milliseconds look_period{1000};
  // The most folder watches taken; the kernel's own limit comes first.
  std::size_t most_watches = std::numeric_limits<std::size_t>::max();
  // Past the limit the time between two idle looks is at least this many
  // times the CPU time the last look took: idle looks take at most
  // 1/look_pace of a core (up to `look_most_period`). A look that found a
  // change is followed by one after `look_period`.
  unsigned look_pace = 100;
  // The longest time between two looks, whatever they cost: a change in a
  // folder without a watch is found within it.
  std::chrono::milliseconds look_most_period{30000};
};

// The watch's calls, all on the watch's thread.
struct ProjectWatchHooks {
  // The changes settled (or waited the bound): build and deploy.
  std::function<void()> deploy;
  // The note, once at the start and then at every change of it.
  std::function<void(const ProjectWatchNote&)> noted;
  // Each change taken: the path below the root, empty for the full look
  // after a lost event queue.
  std::function<void(const std::filesystem::path&)> seen;
};

// Whether a change of `path` (below `options.root`) is left out: a hidden
// name, a jar, or the output folder.
bool project_watch_skips(const ProjectWatchOptions& options, const std::filesystem::path& path, bool folder);

// Watches until `token` is cancelled, on the calling thread (a runtime's
// blocking thread: its clock times the waits).
void run_project_watch(const ProjectWatchOptions& options, const ProjectWatchHooks& hooks,
                       const core::async::CancelToken& token);

}  // namespace varu::dev
