/*
 * Reads, writes, deletes and lists registry entries through env_.registry, at a position kept in
 * the object's fields: root, section path, value name, kind, default and machine. Callers set the
 * fields first and then call an operation, which opens the key it needs and closes it before it
 * returns or throws. Value and SetValue first move to the named machine through ConnectRoot; the
 * other operations work on the local root. Value probes for the size, reads the bytes and passes
 * them to Decode, and it leaves the stored kind in value_type_, which then steers a later
 * SetValue.
 */
#include "registry/c_registry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text_codec.h"

namespace quelmo {
namespace {

// The longest key name the platform allows, and its terminator.
constexpr uint32_t kSectionNameBuffer = 256;
// How often a read or a listing starts again when the registry changed
// under it (a value grew between its size probe and its read).
constexpr int kRetries = 3;

// Closes the key it holds when it goes.
class KeyHandle {
 public:
  explicit KeyHandle(RegistryApi* api) : api_(api) {}
  ~KeyHandle() { Close(); }
  // Copying is barred because two holders of one key would both close it.
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  void Hold(RegKey key) {
    key_ = key;
    held_ = true;
  }
  void Close() {
    if (held_) api_->CloseKey(key_);
    // Clearing the flag turns a second Close into a no-op, so a method may close early and still
    // let the destructor run.
    held_ = false;
  }

 private:
  RegistryApi* api_;
  RegKey key_ = 0;
  bool held_ = false;
};

// Moves *root to the same root of the named machine's registry, held by
// remote; with no machine named it stays. False when no connection is made.
bool ConnectRoot(RegistryApi* api, const std::string& machine, RegKey* root,
                 KeyHandle* remote) {
  if (machine.empty()) return true;
  RegKey connected = 0;
  if (api->ConnectRegistry(machine, *root, &connected) != kRegSuccess) {
    return false;
  }
  // The connected root belongs to remote from here on, so remote has to outlive the use of *root.
  remote->Hold(connected);
  *root = connected;
  return true;
}

// A text is stored as an expandable text when it holds a "%" and a further
// "%" from two characters after the first one.
bool HasReference(const std::string& text) {
  // In "%a%" the first sign is at 0 and the search from 2 finds the other, so it counts. In "%%x"
  // the search from 2 sees just "x", and in "50%" it starts past the end and gives npos.
  size_t first = text.find('%');
  return first != std::string::npos &&
         text.find('%', first + 2) != std::string::npos;
}

}  // namespace

cRegistry::cRegistry(const Env& env) : env_(env) {}

void cRegistry::SetMachine(std::string sMachine) {
  // Characters are counted, not bytes: two accented letters take 4 bytes in UTF-8 but still select
  // this computer. The bare prefix "\\" has 2 characters and is cleared too.
  if (CharacterCount(sMachine) < 3) {
    machine_.clear();
  } else if (sMachine.compare(0, 2, "\\\\") != 0) {
    machine_ = "\\\\" + sMachine;
  } else {
    machine_ = std::move(sMachine);
  }
}

bool cRegistry::KeyExists() {
  // Existence is tested by opening for query access, so a key that refuses this access is reported
  // as absent too.
  RegKey key = 0;
  if (env_.registry->OpenKey(RootKey(class_key_), section_key_, 0,
                             kKeyQueryValue, &key) != kRegSuccess) {
    return false;
  }
  env_.registry->CloseKey(key);
  return true;
}

bool cRegistry::CreateKey() {
  RegKey key = 0;
  // A key that is already there gives success as well, so the call can be repeated.
  if (env_.registry->CreateKey(RootKey(class_key_), section_key_, 0,
                               kKeyWriteAccess, &key, nullptr) != kRegSuccess) {
    Raise(kErrRegistry, "Failed to create registry Key: '" + section_key_);
  }
  env_.registry->CloseKey(key);
  return true;
}

bool cRegistry::DeleteKey() {
  if (env_.registry->DeleteKey(RootKey(class_key_), section_key_) !=
      kRegSuccess) {
    Raise(kErrRegistry, "Failed to delete registry Key: '" + RootText() +
                            "',Section: '" + section_key_);
  }
  return true;
}

bool cRegistry::DeleteValue() {
  RegistryApi* api = env_.registry;
  KeyHandle key(api);
  RegKey handle = 0;
  if (api->OpenKey(RootKey(class_key_), section_key_, 0, kKeyWriteAccess,
                   &handle) != kRegSuccess) {
    Raise(kErrRegistry, "Failed to open key '" + RootText() + "',Section: '" +
                            section_key_ + "' for delete access");
  }
  key.Hold(handle);
  // The result is kept so that the key can be closed before the error text is built.
  long rc = api->DeleteValue(handle, value_key_);
  key.Close();
  if (rc != kRegSuccess) {
    Raise(kErrRegistry, "Failed to delete registry Key: '" + RootText() +
                            "',Section: '" + section_key_ + "',Key: '" +
                            value_key_);
  }
  return true;
}

RegValue cRegistry::Value() {
  RegistryApi* api = env_.registry;
  // Locals are destroyed in reverse order, so key is closed before the remote connection it was
  // opened through.
  KeyHandle remote(api);
  KeyHandle key(api);
  RegKey root = RootKey(class_key_);
  if (!ConnectRoot(api, machine_, &root, &remote)) return default_;
  RegKey handle = 0;
  if (api->OpenKey(root, section_key_, 0, kKeyQueryValue, &handle) !=
      kRegSuccess) {
    return default_;
  }
  key.Hold(handle);
  // At most four rounds run: attempts 0 to 2 may start again, while attempt 3 has to return or
  // throw with what it got.
  for (int attempt = 0;; ++attempt) {
    // Size probe: a 4-byte buffer given as 0 bytes.
    uint8_t probe[4] = {};
    uint32_t type = 0;
    uint32_t size = 0;
    long rc = api->QueryValue(handle, value_key_, &type, probe, &size);
    // With 0 bytes offered, a value that has data answers kRegMoreData and still reports type and
    // size, so that code is no failure here.
    if (rc != kRegSuccess && rc != kRegMoreData) return default_;
    // Set before Decode runs, so the stored kind is in place even when Decode throws. The returns
    // above leave the caller's kind untouched.
    value_type_ = static_cast<int32_t>(type);
    // The data itself, into a buffer of the size the probe reported.
    std::vector<uint8_t> data(std::max<uint32_t>(size, 1), 0);
    uint32_t got_type = type;
    uint32_t got = size;
    // The buffer has at least one byte, so an empty value is still read through a real pointer,
    // with got as 0.
    rc = api->QueryValue(handle, value_key_, &got_type, data.data(), &got);
    if ((rc == kRegMoreData || (rc == kRegSuccess && got_type != type)) &&
        attempt < kRetries) {
      continue;  // changed since the probe: probe again
    }
    if (rc != kRegSuccess) return default_;
    // The value may have shrunk since the probe, so the smaller count is decoded and stale zero
    // bytes at the end stay out.
    return Decode(type, data, std::min(got, size));
  }
}

RegValue cRegistry::Decode(uint32_t type, const std::vector<uint8_t>& data,
                           uint32_t size) {
  // Needs size to be no larger than data.size(); data may be longer, as it is for an empty value.
  switch (type) {
    case kRegSz:
    case kRegMultiSz:
    case kRegExpandSz: {
      // The last byte, normally the terminator, is dropped whatever it is.
      if (size == 0) RaiseInvalidArgument();
      std::string text = AnsiToUtf8(std::string_view(
          reinterpret_cast<const char*>(data.data()), size - 1));
      if (type == kRegExpandSz) return ExpandEnvironmentText(text);
      return text;
    }
    case kRegDword:
    case kRegDwordBigEndian: {
      uint32_t bits = 0;
      // Bytes are joined lowest first, whatever the host's own order. A short value leaves the
      // upper bits 0, so 34 12 becomes 0x1234, and bytes after the fourth are ignored.
      for (uint32_t i = 0; i < std::min<uint32_t>(size, 4); ++i) {
        bits |= static_cast<uint32_t>(data[i]) << (8 * i);
      }
      int32_t number = static_cast<int32_t>(bits);
      // The same variable can be input and output because the input is passed by value.
      if (type == kRegDwordBigEndian) ReverseDwordBytes(number, number);
      return number;
    }
    default:
      return ByteArray(data.begin(), data.begin() + size);
  }
}

void cRegistry::SetValue(const RegValue& vValue) {
  RegValue value = vValue;
  RegistryApi* api = env_.registry;
  KeyHandle remote(api);
  KeyHandle key(api);
  RegKey root = RootKey(class_key_);
  if (!ConnectRoot(api, machine_, &root, &remote)) return;
  RegKey handle = 0;
  // The key is made before kind and value are checked, so a write refused further down still
  // leaves the key behind.
  if (api->CreateKey(root, section_key_, 0, kKeyWriteAccess, &handle,
                     nullptr) != kRegSuccess) {
    remote.Close();
    Raise(kErrRegistry, SetValueDescription(value));
  }
  key.Hold(handle);
  long outcome = kRegSuccess;
  switch (value_type_) {
    case kRegSz:
    case kRegExpandSz: {
      std::string text = ValueText(value);
      std::string data = Utf8ToAnsi(text);
      // The terminator is part of the stored size: "plain" takes 6 bytes and an empty text takes
      // 1. Decode relies on it when it drops the last byte.
      data.push_back('\0');
      // The text alone chooses between the two kinds; whether value_type_ was 1 or 2 makes no
      // difference.
      outcome = api->SetValue(handle, value_key_,
                              HasReference(text) ? kRegExpandSz : kRegSz,
                              reinterpret_cast<const uint8_t*>(data.data()),
                              static_cast<uint32_t>(data.size()));
      break;
    }
    case kRegBinary: {
      if (value.kind() != RegValue::Kind::kBytes) {
        key.Close();
        remote.Close();
        throw RegistryError(kErrRegistry, std::string(), std::string());
      }
      ByteArray bytes = value.Bytes();
      // An empty vector may return a null data pointer, so a real address is passed along with the
      // length 0.
      static const uint8_t kNothing = 0;
      outcome = api->SetValue(handle, value_key_, kRegBinary,
                              bytes.empty() ? &kNothing : bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
      break;
    }
    case kRegDword:
    case kRegDwordBigEndian: {
      int32_t number = 0;
      if (value.kind() == RegValue::Kind::kInt16) {
        number = value.Int16();
      } else if (value.kind() == RegValue::Kind::kInt32) {
        number = value.Int32();
      } else {
        // Not a number this kind can hold: refused, never passed over.
        outcome = kRegInvalidData;
        break;
      }
      // The unsigned copy gives plain shifts for negative numbers, and the bytes are laid out
      // lowest first for both kinds. Since kind 5 is stored as kRegDword, a later Value sets
      // value_type_ to 4.
      uint32_t bits = static_cast<uint32_t>(number);
      uint8_t data[4] = {
          static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
      outcome = api->SetValue(handle, value_key_, kRegDword, data, 4);
      break;
    }
    default:
      outcome = kRegInvalidData;
      break;
  }
  key.Close();
  remote.Close();
  if (outcome != kRegSuccess) {
    Raise(kErrValueNotWritten, SetValueDescription(value));
  }
}

bool cRegistry::EnumerateValues(std::vector<std::string>& sKeyNames,
                                int32_t& iKeyCount) {
  // Cleared before the key is opened, so a caller's old entries never pass for results.
  iKeyCount = 0;
  sKeyNames.clear();
  RegistryApi* api = env_.registry;
  KeyHandle key(api);
  RegKey handle = 0;
  if (api->OpenKey(RootKey(class_key_), section_key_, 0, kKeyQueryValue,
                   &handle) != kRegSuccess) {
    return true;
  }
  key.Hold(handle);
  RegKeyInfo info;
  if (api->QueryInfoKey(handle, &info) != kRegSuccess) return true;
  try {
    int retries = 0;
    // The index moves on only after a name was stored, so a retry asks for the same entry again.
    for (uint32_t index = 0;;) {
      std::string name;
      // One more than the longest name for the terminator, and set anew each round because the
      // call receives its address.
      uint32_t length = info.max_value_name_len + 1;
      long rc = api->EnumValue(handle, index, &name, &length);
      if (rc == kRegSuccess) {
        // Stored before it is counted: if push_back runs out of memory, the count still matches
        // the list.
        sKeyNames.push_back(name);
        ++iKeyCount;
        ++index;
        continue;
      }
      // A longer name came in since the key was asked: ask again.
      if (rc == kRegMoreData && retries++ < kRetries &&
          api->QueryInfoKey(handle, &info) == kRegSuccess) {
        continue;
      }
      break;
    }
  } catch (const std::bad_alloc&) {
    // The list keeps what it holds.
  }
  return true;
}

bool cRegistry::EnumerateSections(std::vector<std::string>& sSect,
                                  int32_t& iSectCount) {
  RegistryApi* api = env_.registry;
  KeyHandle key(api);
  try {
    iSectCount = 0;
    sSect.clear();
    RegKey handle = 0;
    if (api->OpenKey(RootKey(class_key_), section_key_, 0, kKeyEnumerateSubKeys,
                     &handle) != kRegSuccess) {
      return true;
    }
    key.Hold(handle);
    for (uint32_t index = 0;; ++index) {
      std::string name;
      // The fixed buffer holds the longest allowed name, so no size query or retry is needed here.
      long rc = api->EnumKey(handle, index, &name, kSectionNameBuffer);
      if (rc == kRegNoMoreItems) break;
      if (rc != kRegSuccess) {
        key.Close();
        Raise(kErrListing, RegistryCodeText(rc));
      }
      sSect.push_back(name);
      ++iSectCount;
    }
  } catch (const std::bad_alloc&) {
    key.Close();
    Raise(kErrListing, "Out of memory");
  }
  return true;
}

RegValue cRegistry::ValueEx(int32_t eClassKey, const std::string& sSectionKey,
                            const std::string& sValueKey, int32_t eValueType,
                            const RegValue& vDefault) {
  class_key_ = eClassKey;
  section_key_ = sSectionKey;
  value_key_ = sValueKey;
  // This is the kind Value leaves in place when nothing can be read; a read that gets through
  // replaces it.
  value_type_ = eValueType;
  default_ = vDefault;
  return Value();
}

void cRegistry::SetValueEx(int32_t eClassKey, const std::string& sSectionKey,
                           const std::string& sValueKey, int32_t eValueType,
                           const RegValue& vDefault, const RegValue& NewValue) {
  class_key_ = eClassKey;
  section_key_ = sSectionKey;
  value_key_ = sValueKey;
  value_type_ = eValueType;
  default_ = vDefault;
  // ValueText makes an empty RegValue count as empty text too. An empty text under kind 2 is
  // written as it is.
  if (value_type_ == static_cast<int32_t>(kRegSz) &&
      ValueText(NewValue).empty()) {
    SetValue(default_);
  } else {
    SetValue(NewValue);
  }
}

void cRegistry::ReverseDwordBytes(int32_t value, int32_t& result) {
  // Shifting unsigned bits keeps the sign from spreading: 0x04030201 becomes 0x01020304.
  uint32_t bits = static_cast<uint32_t>(value);
  result = static_cast<int32_t>((bits >> 24) | ((bits >> 8) & 0xFF00u) |
                                ((bits << 8) & 0xFF0000u) | (bits << 24));
}

std::string cRegistry::ExpandEnvironmentText(const std::string& text) {
  RegistryApi* api = env_.registry;
  // With no buffer the call returns the size needed, terminator included; 0 means it failed.
  uint32_t needed = api->ExpandVariables(text, nullptr, 0);
  for (int attempt = 0;; ++attempt) {
    if (needed == 0) RaiseInvalidArgument();
    std::vector<char> buffer(needed, '\0');
    uint32_t got = api->ExpandVariables(text, buffer.data(), needed);
    if (got == 0) RaiseInvalidArgument();
    if (got <= needed) {
      // The text ends at the first zero byte, with the last byte of the buffer kept for the
      // terminator. needed is at least 1 here, so the subtraction cannot wrap.
      return std::string(buffer.data(), strnlen(buffer.data(), needed - 1));
    }
    if (attempt == kRetries) RaiseInvalidArgument();
    needed = got;  // the environment changed in between
  }
}

std::string cRegistry::SetValueDescription(const RegValue& value) const {
  return "Failed to set registry value Key: '" + RootText() + "',Section: '" +
         section_key_ + "',Key: '" + value_key_ + "' to value: '" +
         ValueText(value) + "'";
}

// The root appears in messages as its signed number, such as -2147483647 for HKEY_CURRENT_USER.
std::string cRegistry::RootText() const { return std::to_string(class_key_); }

std::string cRegistry::ProgramName() const {
  std::string path = env_.system ? env_.system->ProgramPath() : std::string();
  // Both kinds of slash separate folders, so "C:\Tools\app.exe" gives "app". A dot at the very
  // start is part of the name and stays.
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void cRegistry::Raise(int32_t number, const std::string& description) const {
  throw RegistryError(number, ProgramName() + ".cRegistry", description);
}

void cRegistry::RaiseInvalidArgument() const {
  // The source is the program name alone here, without the class suffix that Raise adds.
  throw RegistryError(kErrInvalidArgument, ProgramName(),
                      "Invalid procedure call or argument");
}

}  // namespace quelmo
