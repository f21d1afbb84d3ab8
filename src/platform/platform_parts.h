// Factories of the platform's own implementations, for PlatformEnv().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process_api.h"
#include "platform/registry_api.h"
#include "platform/system_api.h"

namespace quelmo {

Clock* PlatformClock();
FileSystem* PlatformFileSystem();
ProcessApi* PlatformProcessApi();
// With LockWait::kNone a read of the POSIX store that finds it locked
// answers kRegBusy at once; writes wait their bounded time either way.
RegistryApi* PlatformRegistryApi(LockWait wait = LockWait::kBounded);
SystemApi* PlatformSystemApi(int argc, char** argv);
// Ends every child PlatformProcessApi() started, refuses new starts from
// now on and keeps signal for its Interruption(). Thread-safe.
void InterruptPlatformProcesses(int signal);
// FileSystem::HoldNewFolder of the real platform.
std::unique_ptr<HeldFolder> HoldNewPlatformFolder(
    const std::string& prefix, const std::vector<std::string>& own_names,
    uint32_t* error);
// FileSystem::RemoveAbandonedFolder of the real platform.
bool RemoveAbandonedPlatformFolder(const std::string& path,
                                   const std::vector<std::string>& own_names);

}  // namespace quelmo
