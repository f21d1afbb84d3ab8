// Factories of the platform's own implementations, for PlatformEnv().
#pragma once

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process_api.h"
#include "platform/registry_api.h"
#include "platform/system_api.h"

namespace quelmo {

Clock* PlatformClock();
FileSystem* PlatformFileSystem();
ProcessApi* PlatformProcessApi();
RegistryApi* PlatformRegistryApi();
SystemApi* PlatformSystemApi(int argc, char** argv);

}  // namespace quelmo
