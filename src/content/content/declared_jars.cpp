#include "content/content/declared_jars.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "content/content/declared_cache.h"
#include "core/log.h"

namespace varu::content {

namespace {

struct Guard {
  std::mutex mutex;
  std::condition_variable removed;
  std::size_t holders = 0;
  bool removing = false;
};

Guard& guard() {
  static Guard g;
  return g;
}

}  // namespace

DeclaredJarsHold::DeclaredJarsHold() {
  Guard& g = guard();
  std::unique_lock lock(g.mutex);
  g.removed.wait(lock, [&] { return !g.removing; });
  ++g.holders;
  held_ = true;
}

DeclaredJarsHold::~DeclaredJarsHold() { release(); }

DeclaredJarsHold::DeclaredJarsHold(DeclaredJarsHold&& other) noexcept : held_(other.held_) { other.held_ = false; }

void DeclaredJarsHold::release() {
  if (!held_) return;
  held_ = false;
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  --g.holders;
}

bool remove_declared_jars(const std::filesystem::path& declaration_folder) {
  Guard& g = guard();
  {
    std::lock_guard lock(g.mutex);
    if (g.holders > 0 || g.removing) {
      core::log::debug("varu_content::content::declared", "the declaration jars are in use: their removal waits for the next run");
      return false;
    }
    g.removing = true;
  }
  declared_jars_dir(declaration_folder);
  {
    std::lock_guard lock(g.mutex);
    g.removing = false;
  }
  g.removed.notify_all();
  return true;
}

}  // namespace varu::content
