// Lock annotations for clang's thread-safety analysis (-Wthread-safety):
// which mutex guards a member, and which functions take, give back or need a
// lock. Other compilers see nothing. `scripts/check_thread_safety` runs the
// analysis over every area.
//
// std::mutex carries no annotations in libstdc++, so code whose members are
// guarded holds a `base::Mutex` and locks it with a `base::MutexLock` (a
// `base::SharedMutex` with `WriterLock` and `ReaderLock`). A condition
// variable waits on a `Mutex` as `std::condition_variable_any`; the analysis
// sees the lock held across the wait, as the code after it does. One lock
// that guards one value is a `base::Guarded<T>` (base/guarded.h).
#pragma once

#include <mutex>
#include <shared_mutex>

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
#define VARU_REQUIRES_SHARED(...) VARU_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VARU_ACQUIRE(...) VARU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VARU_ACQUIRE_SHARED(...) VARU_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VARU_TRY_ACQUIRE(...) VARU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VARU_RELEASE(...) VARU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VARU_RELEASE_SHARED(...) VARU_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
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

// A std::shared_mutex the analysis knows: many readers or one writer.
class VARU_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() VARU_ACQUIRE() { m_.lock(); }
  void unlock() VARU_RELEASE() { m_.unlock(); }
  void lock_shared() VARU_ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() VARU_RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds a `SharedMutex` alone for its scope.
class VARU_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& m) VARU_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~WriterLock() VARU_RELEASE() { m_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& m_;
};

// Holds a `SharedMutex` beside other readers for its scope.
class VARU_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& m) VARU_ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~ReaderLock() VARU_RELEASE() { m_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& m_;
};

}  // namespace varu::base
