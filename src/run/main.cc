// The program's entry: the real platform, handed to the run.
#include <exception>
#include <string>

#include "platform/env.h"
#include "run/run_main.h"

int main(int argc, char** argv) {
  quelmo::WatchInterruptions();
  const quelmo::Env env = quelmo::PlatformEnv(argc, argv);
  try {
    return quelmo::RunMain(env, quelmo::ProgramJobs());
  } catch (const std::exception& failure) {
    env.system->WriteError(std::string("quelmo: unexpected failure: ") +
                           failure.what() + "\n");
    return quelmo::kExitUnexpected;
  }
}
