// Lock annotations for clang's thread-safety analysis (-Wthread-safety):
// which mutex guards a member, and which functions take, give back or need a
// lock. Other compilers see nothing. `scripts/check_thread_safety` runs the
// analysis over base, core and game.
//
// std::mutex carries no annotations in libstdc++, so code whose members are
// guarded holds a `base::Mutex` and locks it with a `base::MutexLock`.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VARU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VARU_THREAD_ANNOTATION(x)
#endif

#define VARU_CAPABILITY(name) VARU_THREAD_ANNOTATION(capability(name))
#define VARU_SCOPED_CAPABILITY VARU_THREAD_ANNOTATION(scoped_lockable)
#define VARU_GUARDED_BY(m) VARU_THREAD_ANNOTATION(guarded_by(m))
#define VARU_PT_GUARDED_BY(m) VARU_THREAD_ANNOTATION(pt_guarded_by(m))
#define VARU_ACQUIRED_BEFORE(...) VARU_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VARU_ACQUIRED_AFTER(...) VARU_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VARU_REQUIRES(...) VARU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VARU_ACQUIRE(...) VARU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VARU_TRY_ACQUIRE(...) VARU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VARU_RELEASE(...) VARU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VARU_EXCLUDES(...) VARU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VARU_NO_THREAD_SAFETY_ANALYSIS VARU_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace varu::base {

// A std::mutex the analysis knows.
class VARU_CAPABILITY("mutex") Mutex {
 public:
  void lock() VARU_ACQUIRE() { m_.lock(); }
  void unlock() VARU_RELEASE() { m_.unlock(); }
  bool try_lock() VARU_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a `Mutex` for its scope.
class VARU_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) VARU_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() VARU_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace varu::base
