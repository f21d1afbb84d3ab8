// The program's entry: the real platform, handed to the run.
#include "platform/env.h"

int main(int argc, char** argv) {
  quelmo::Env env = quelmo::PlatformEnv(argc, argv);
  (void)env;
  return 0;
}
