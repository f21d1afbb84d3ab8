#include <windows.h>

#include "platform/slim_lock.h"

namespace quelmo {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*));

// Each word is its object as the system lays it out; a null word is its
// initial state (SRWLOCK_INIT, CONDITION_VARIABLE_INIT).
PSRWLOCK AsLock(void** word) { return reinterpret_cast<PSRWLOCK>(word); }
PCONDITION_VARIABLE AsCondition(void** word) {
  return reinterpret_cast<PCONDITION_VARIABLE>(word);
}

}  // namespace

void SlimLock::lock() { AcquireSRWLockExclusive(AsLock(&word_)); }
void SlimLock::unlock() { ReleaseSRWLockExclusive(AsLock(&word_)); }

void SlimCondition::wait(std::unique_lock<SlimLock>& lock) {
  SleepConditionVariableSRW(AsCondition(&word_), AsLock(&lock.mutex()->word_),
                            INFINITE, 0);
}

void SlimCondition::wait_for(std::unique_lock<SlimLock>& lock,
                             std::chrono::microseconds time) {
  // Whole milliseconds, rounded up, so that a wait never ends before its
  // time; at most just under INFINITE.
  const int64_t ms = (time.count() + 999) / 1000;
  const DWORD limit = ms <= 0          ? 0
                      : ms >= INFINITE ? INFINITE - 1
                                       : static_cast<DWORD>(ms);
  SleepConditionVariableSRW(AsCondition(&word_), AsLock(&lock.mutex()->word_),
                            limit, 0);
}

void SlimCondition::notify_all() {
  WakeAllConditionVariable(AsCondition(&word_));
}

}  // namespace quelmo
