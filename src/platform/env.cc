/*
 * Gathers the platform's five parts into one Env, handing the arguments to system and the wait to
 * registry.
 */
#include "platform/env.h"

#include "platform/platform_parts.h"

namespace quelmo {

Env PlatformEnv(int argc, char** argv, LockWait registry_wait) {
  Env env;
  env.files = PlatformFileSystem();
  env.processes = PlatformProcessApi();
  env.registry = PlatformRegistryApi(registry_wait);
  env.system = PlatformSystemApi(argc, argv);
  env.clock = PlatformClock();
  return env;
}

}  // namespace quelmo
