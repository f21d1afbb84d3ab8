// A lock and a condition that open no handle of the system. On Windows the
// threads library's mutex makes an event the first time two threads contend
// for it and keeps it for as long as the mutex lives (and fails to lock when
// none can be made); a slim reader/writer lock taken exclusively, and a
// condition variable waited on with it, need no kernel object at all. On
// POSIX they are the standard library's. Both work with std::lock_guard and
// std::unique_lock, and may be used from any thread.
#pragma once

#include <chrono>
#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace quelmo {

#ifdef _WIN32
class SlimLock {
 public:
  SlimLock() = default;
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;
  void lock();
  void unlock();

 private:
  friend class SlimCondition;
  void* word_ = nullptr;  // an SRWLOCK, SRWLOCK_INIT at first
};

class SlimCondition {
 public:
  SlimCondition() = default;
  SlimCondition(const SlimCondition&) = delete;
  SlimCondition& operator=(const SlimCondition&) = delete;
  // As std::condition_variable's calls of the same names.
  void wait(std::unique_lock<SlimLock>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<SlimLock>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void wait_for(std::unique_lock<SlimLock>& lock,
                std::chrono::microseconds time);
  void notify_all();

 private:
  void* word_ = nullptr;  // a CONDITION_VARIABLE, CONDITION_VARIABLE_INIT
};
#else
using SlimLock = std::mutex;
using SlimCondition = std::condition_variable;
#endif

}  // namespace quelmo
