/*
 * Keeps a count of holders and a removal flag under one mutex. Creating a hold waits until the
 * flag is down, then adds one to the count; a removal gives up at once when the count is above
 * zero or the flag is already up.
 */
#include "content/content/declared_jars.h"

#include <condition_variable>
#include <cstddef>

#include "base/thread_annotations.h"
#include "content/content/declared_cache.h"
#include "core/log.h"

namespace varu::content {

namespace {

struct Guard {
  base::Mutex mutex;
  std::condition_variable_any removed;
  std::size_t holders VARU_GUARDED_BY(mutex) = 0;
  bool removing VARU_GUARDED_BY(mutex) = false;
};

Guard& guard() {
  static Guard g;
  return g;
}

}  // namespace

DeclaredJarsHold::DeclaredJarsHold() {
  Guard& g = guard();
  base::MutexLock lock(g.mutex);
  while (g.removing) g.removed.wait(g.mutex);
  ++g.holders;
  held_ = true;
}

DeclaredJarsHold::~DeclaredJarsHold() { release(); }

DeclaredJarsHold::DeclaredJarsHold(DeclaredJarsHold&& other) noexcept : held_(other.held_) { other.held_ = false; }

void DeclaredJarsHold::release() {
  if (!held_) return;
  // Cleared first, so a later call, such as the destructor's, can't take a second one off the
  // count.
  held_ = false;
  Guard& g = guard();
  base::MutexLock lock(g.mutex);
  --g.holders;
}

bool remove_declared_jars(const std::filesystem::path& declaration_folder) {
  Guard& g = guard();
  {
    base::MutexLock lock(g.mutex);
    if (g.holders > 0 || g.removing) {
      core::log::debug("varu_content::content::declared", "the declaration jars are in use: their removal waits for the next run");
      return false;
    }
    // The flag keeps new holds waiting once this block has let go of the mutex.
    g.removing = true;
  }
  declared_jars_dir(declaration_folder);
  {
    base::MutexLock lock(g.mutex);
    g.removing = false;
  }
  g.removed.notify_all();
  return true;
}

}  // namespace varu::content
