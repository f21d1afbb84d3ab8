// The program's entry: the real platform, handed to the run.
#include <exception>
#include <string>

#include "platform/env.h"
#include "run/run_main.h"

int main(int argc, char** argv) {
  quelmo::WatchInterruptions();
  // A run reads its settings without waiting for a store another locks.
  const quelmo::Env env =
      quelmo::PlatformEnv(argc, argv, quelmo::LockWait::kNone);
  try {
    return quelmo::RunMain(env, quelmo::ProgramJobs());
  } catch (const std::exception& failure) {
    env.system->WriteError(std::string("quelmo: unexpected failure: ") +
                           failure.what() + "\n");
    return quelmo::kExitUnexpected;
  }
}
