// Placeholder until the registry layer lands: every key is missing.
#include "platform/platform_parts.h"

namespace quelmo {
namespace {

class EmptyRegistryApi : public RegistryApi {
 public:
  long ConnectRegistry(const std::string&, RegKey, RegKey*) override {
    return kRegBadNetPath;
  }
  long OpenKey(RegKey, const std::string&, uint32_t, uint32_t,
               RegKey*) override {
    return kRegFileNotFound;
  }
  long QueryValue(RegKey, const std::string&, uint32_t*, uint8_t*,
                  uint32_t*) override {
    return kRegInvalidHandle;
  }
  long CloseKey(RegKey) override { return kRegInvalidHandle; }
  uint32_t ExpandEnvironmentStrings(const std::string&, char*,
                                    uint32_t) override {
    return 0;
  }
};

}  // namespace

RegistryApi* PlatformRegistryApi() {
  static EmptyRegistryApi api;
  return &api;
}

}  // namespace quelmo
