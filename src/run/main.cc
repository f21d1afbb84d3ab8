// The program's entry: the real platform, handed to the run.
#include <exception>

#include "platform/env.h"
#include "run/run_main.h"

int main(int argc, char** argv) {
  try {
    return quelmo::RunMain(quelmo::PlatformEnv(argc, argv),
                           quelmo::ProgramJobs());
  } catch (const std::exception&) {
    return quelmo::kExitUnexpected;
  }
}
