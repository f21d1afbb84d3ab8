// The one seam through which all platform work goes. Everything above
// src/platform/ reaches the platform only through an Env it is given, so
// tests can swap any part of it for a fake.
#pragma once

#include "platform/conventions.h"
#include "platform/file_system.h"
#include "platform/process_api.h"
#include "platform/registry_api.h"
#include "platform/system_api.h"

namespace quelmo {

struct Env {
  FileSystem* files = nullptr;
  ProcessApi* processes = nullptr;
  RegistryApi* registry = nullptr;
  SystemApi* system = nullptr;
};

// The real platform. argc/argv are those main() was given (POSIX takes its
// arguments from them; Windows reads its own command line). The objects live
// until the process ends.
Env PlatformEnv(int argc, char** argv);

}  // namespace quelmo
