// quelmo-registry: reads and writes single values of the registry through
// cRegistry, for people at a shell (on POSIX: the store).
//   quelmo-registry get ROOT PATH NAME
//   quelmo-registry set ROOT PATH NAME TEXT
//   quelmo-registry set-number ROOT PATH NAME NUMBER
//   quelmo-registry delete ROOT PATH NAME
// ROOT is HKLM, HKCU, HKCR, HKU or HKCC; an empty NAME is the key's
// unnamed value. HKCU is the user's own; the other roots are the machine's,
// and a write to them by anyone but root is refused in those words. Exit
// status 0 on success, 1 on a registry error or a value not there, 2 on
// wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/env.h"
#include "platform/registry_store.h"
#include "registry/c_registry.h"

namespace {

int Usage() {
  fputs(
      "usage: quelmo-registry get|set|set-number|delete ROOT PATH NAME "
      "[VALUE]\n  ROOT: HKLM, HKCU, HKCR, HKU or HKCC\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelmo;
  static const std::map<std::string, int32_t> kRoots = {
      {"HKLM", kHkeyLocalMachine},
      {"HKEY_LOCAL_MACHINE", kHkeyLocalMachine},
      {"HKCU", kHkeyCurrentUser},
      {"HKEY_CURRENT_USER", kHkeyCurrentUser},
      {"HKCR", kHkeyClassesRoot},
      {"HKEY_CLASSES_ROOT", kHkeyClassesRoot},
      {"HKU", kHkeyUsers},
      {"HKEY_USERS", kHkeyUsers},
      {"HKCC", kHkeyCurrentConfig},
      {"HKEY_CURRENT_CONFIG", kHkeyCurrentConfig}};
  if (argc < 5) return Usage();
  std::string command = argv[1];
  auto root = kRoots.find(argv[2]);
  if (root == kRoots.end()) return Usage();
  bool writes = command == "set" || command == "set-number";
  if (argc != (writes ? 6 : 5)) return Usage();

  Env env = PlatformEnv(argc, argv);
  cRegistry registry(env);
  registry.SetClassKey(root->second);
  registry.SetSectionKey(argv[3]);
  registry.SetValueKey(argv[4]);
  try {
    if (command == "get") {
      registry.SetValueType(kRegSz);
      RegValue value = registry.Value();
      if (value.IsEmpty()) return 1;
      printf("%s\n", ValueText(value).c_str());
    } else if (command == "set") {
      registry.SetValueType(kRegSz);
      registry.SetValue(std::string(argv[5]));
    } else if (command == "set-number") {
      char* end = nullptr;
      long number = strtol(argv[5], &end, 0);
      if (*argv[5] == '\0' || *end != '\0' || number < INT32_MIN ||
          number > INT32_MAX) {
        return Usage();
      }
      registry.SetValueType(kRegDword);
      registry.SetValue(static_cast<int32_t>(number));
    } else if (command == "delete") {
      registry.DeleteValue();
    } else {
      return Usage();
    }
  } catch (const RegistryError& error) {
    RootStore store = StoreOfRoot(root->second);
    if (command != "get" && store.machine && !RunsAsRoot()) {
      fprintf(stderr,
              "quelmo-registry: writing %s needs root: the machine's store "
              "%s is written by root alone (sudo quelmo-registry ...; HKCU "
              "is your own)\n",
              argv[2], store.path.c_str());
    } else {
      fprintf(stderr, "quelmo-registry: %s\n", error.what());
    }
    return 1;
  }
  return 0;
}
