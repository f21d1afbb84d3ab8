// A registry for tests that holds a few values in memory: enough for the
// run's own read of its debug value. Every write is refused.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/registry_api.h"

namespace quelmo {

// Keys have no record of their own: a key exists only as the path part of a stored value.
class FakeRegistryApi : public RegistryApi {
 public:
  struct StoredValue {
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Values by (root, key path, value name); names compare exactly here.
  std::map<std::tuple<RegKey, std::string, std::string>, StoredValue> values;

  // The text is stored with its closing zero byte, which counts in the size: "abc" takes 4 bytes.
  void SetText(RegKey root, const std::string& key, const std::string& name,
               const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    values[{root, key, name}] = {1, data};
  }
  void SetNumber(RegKey root, const std::string& key, const std::string& name,
                 uint32_t number) {
    // The low byte comes first, whatever the host's byte order: 258 is stored as 2, 1, 0, 0.
    values[{root, key, name}] = {
        4,
        {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
         uint8_t(number >> 24)}};
  }

  long ConnectRegistry(const std::string&, RegKey, RegKey*) override {
    return kRegBadNetPath;
  }
  long OpenKey(RegKey parent, const std::string& sub_key, uint32_t, uint32_t,
               RegKey* result) override {
    // A key opens only if a value lies directly under that path; one that merely leads to deeper
    // keys is not found. The parent is compared with the stored root, so handles from earlier
    // opens are not resolved to their paths.
    for (const auto& [where, value] : values) {
      if (std::get<0>(where) == parent && std::get<1>(where) == sub_key) {
        // The handle is the entry's position counted from 1, which keeps 0 invalid.
        open_.push_back({parent, sub_key});
        *result = open_.size();
        return kRegSuccess;
      }
    }
    return kRegFileNotFound;
  }
  long QueryValue(RegKey key, const std::string& name, uint32_t* type,
                  uint8_t* data, uint32_t* size) override {
    if (key == 0 || key > open_.size()) return kRegInvalidHandle;
    auto it = values.find({open_[key - 1].first, open_[key - 1].second, name});
    if (it == values.end()) return kRegFileNotFound;
    const StoredValue& stored = it->second;
    if (type) *type = stored.type;
    uint32_t needed = static_cast<uint32_t>(stored.data.size());
    // The incoming size is read only when there is a buffer. For 4 stored bytes, a buffer of 3
    // gets kRegMoreData and no data, while a null buffer gets success; in both cases size becomes
    // 4.
    bool fits = data != nullptr && *size >= needed;
    if (fits) std::copy(stored.data.begin(), stored.data.end(), data);
    bool asked = data != nullptr;
    *size = needed;
    return (asked && !fits) ? kRegMoreData : kRegSuccess;
  }
  // The entry stays in open_: erasing it would shift the positions that later handles stand for.
  long CloseKey(RegKey) override { return kRegSuccess; }
  long CreateKey(RegKey, const std::string&, uint32_t, uint32_t, RegKey*,
                 uint32_t*) override {
    return kRegAccessDenied;
  }
  long SetValue(RegKey, const std::string&, uint32_t, const uint8_t*,
                uint32_t) override {
    return kRegAccessDenied;
  }
  long DeleteKey(RegKey, const std::string&) override {
    return kRegAccessDenied;
  }
  long DeleteValue(RegKey, const std::string&) override {
    return kRegAccessDenied;
  }
  long QueryInfoKey(RegKey, RegKeyInfo*) override { return kRegInvalidHandle; }
  long EnumValue(RegKey, uint32_t, std::string*, uint32_t*) override {
    return kRegNoMoreItems;
  }
  long EnumKey(RegKey, uint32_t, std::string*, uint32_t) override {
    return kRegNoMoreItems;
  }
  uint32_t ExpandVariables(const std::string& src, char* dst,
                           uint32_t size) override {
    // Variables are left as they stand. The count includes the closing zero, so "abc" returns 4,
    // and a smaller buffer is left untouched.
    uint32_t needed = static_cast<uint32_t>(src.size() + 1);
    if (dst && size >= needed)
      std::copy(src.c_str(), src.c_str() + needed, dst);
    return needed;
  }

 private:
  std::vector<std::pair<RegKey, std::string>> open_;
};

}  // namespace quelmo
