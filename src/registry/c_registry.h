// cRegistry: the class over the registry. An object holds a position (a
// root key, the path of a key below it, a value name, a value kind, a
// default and optionally a remote computer); every operation works on it.
// No handle is held between operations.
//
// Failures are raised as RegistryError (number, source, description); the
// source is the program's file name without extension and ".cRegistry".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "registry/reg_value.h"
#include "registry/registry_error.h"

namespace quelmo {

class cRegistry {
 public:
  // Uses env.registry for every request and env.system for the program's
  // name in the error source.
  explicit cRegistry(const Env& env);

  // The remote computer Value and ValueEx read and write, "\\" and its
  // name, or empty for this one. A name of fewer than 3 characters sets
  // this computer; "\\" is put in front of a name that lacks it.
  const std::string& Machine() const { return machine_; }
  void SetMachine(std::string sMachine);

  // True when the key at ClassKey/SectionKey can be opened. Never raises.
  bool KeyExists();
  // Creates the key and every missing key above it; true, or raises 26001.
  bool CreateKey();
  // Deletes the key (one with sub-keys is refused); true, or raises 26001.
  bool DeleteKey();
  // Deletes the value ValueKey of the key; true, or raises 26001.
  bool DeleteValue();

  // Reads the value at the position; a value that cannot be read gives a
  // copy of Default. A successful read sets ValueType to the kind stored.
  // Raises only for a text kind stored with no bytes at all and for a
  // failed expansion (5, invalid argument).
  RegValue Value();
  // Writes the value at the position, creating its key, in the kind that
  // ValueType chooses: 1 or 2 a text (kind 2 when it holds a "%" and a
  // further "%" from two characters after it, else kind 1), 3 a byte array,
  // 4 or 5 a 16- or 32-bit integer written as kind 4. Raises 26001 when
  // the key cannot be made, 26001 with the number alone for kind 3 and a
  // value that is no byte array, and 0x800469A9 when the write is refused,
  // ValueType is none of 1 to 5, or kind 4/5 is given no integer. With an
  // unreachable Machine nothing is written and nothing is raised.
  void SetValue(const RegValue& vValue);

  // The names of the values of the key, the unnamed one as "". Always true;
  // a key that cannot be opened lists nothing.
  bool EnumerateValues(std::vector<std::string>& sKeyNames, int32_t& iKeyCount);
  // The names of the sub-keys of the key. True; a key that cannot be
  // opened lists nothing. A failure while listing raises 0x800469AA with
  // the failure's description; the list keeps what was found until then.
  bool EnumerateSections(std::vector<std::string>& sSect, int32_t& iSectCount);

  // Registers a file type with the shell: the extension (without its dot)
  // tied to the class, its description, the verbs asked for and the icon,
  // each entry below HKEY_CLASSES_ROOT and below HKEY_LOCAL_MACHINE at
  // "SOFTWARE\Classes\". The first write that raises ends it.
  void CreateEXEAssociation(
      std::string sExePath, std::string sClassName,
      std::string sClassDescription, std::string sAssociation,
      std::string sOpenMenuText = "&Open", bool bSupportPrint = false,
      std::string sPrintMenuText = "&Print", bool bSupportNew = false,
      std::string sNewMenuText = "&New", bool bSupportInstall = false,
      std::string sInstallMenuText = "", int32_t lDefaultIconIndex = -1);
  // Adds verbs to a class registered under the current ClassKey: vItems
  // are triples of verb name, menu text and command line, each item taken
  // as text. Raises 0x800469AC for a count that is no multiple of 3 and
  // 0x800469AD when the class key is missing, before writing anything.
  // Every write is tried; when any failed, the first failure is raised
  // after the last one.
  void CreateAdditionalEXEAssociations(const std::string& sClassName,
                                       const std::vector<RegValue>& vItems);
  // The same with the items as further arguments.
  template <typename... Items>
  void CreateAdditionalEXEAssociations(const std::string& sClassName,
                                       const Items&... vItems) {
    CreateAdditionalEXEAssociations(sClassName,
                                    std::vector<RegValue>{RegValue(vItems)...});
  }

  int32_t ValueType() const { return value_type_; }
  void SetValueType(int32_t eValueType) { value_type_ = eValueType; }
  int32_t ClassKey() const { return class_key_; }
  void SetClassKey(int32_t eKey) { class_key_ = eKey; }
  const std::string& SectionKey() const { return section_key_; }
  void SetSectionKey(const std::string& sSectionKey) {
    section_key_ = sSectionKey;
  }
  const std::string& ValueKey() const { return value_key_; }
  void SetValueKey(const std::string& sValueKey) { value_key_ = sValueKey; }

  // Sets the five position fields (they keep them) and reads Value.
  RegValue ValueEx(int32_t eClassKey, const std::string& sSectionKey,
                   const std::string& sValueKey, int32_t eValueType,
                   const RegValue& vDefault);
  // Sets the five position fields and writes NewValue, or Default in its
  // place when ValueType is 1 and NewValue's text is empty.
  void SetValueEx(int32_t eClassKey, const std::string& sSectionKey,
                  const std::string& sValueKey, int32_t eValueType,
                  const RegValue& vDefault, const RegValue& NewValue);

  RegValue Default() const { return default_; }
  void SetDefault(const RegValue& vDefault) { default_ = vDefault; }

 private:
  void WriteClassesEntry(const std::string& text);
  // Moves to key_path's unnamed value, then WriteClassesEntry(text).
  void WriteClassesEntryAt(const std::string& key_path,
                           const std::string& text);
  static void ReverseDwordBytes(int32_t value, int32_t& result);
  std::string ExpandEnvironmentText(const std::string& text);

  RegValue Decode(uint32_t type, const std::vector<uint8_t>& data,
                  uint32_t size);
  std::string SetValueDescription(const RegValue& value) const;
  std::string RootText() const;
  std::string ProgramName() const;
  [[noreturn]] void Raise(int32_t number, const std::string& description) const;
  [[noreturn]] void RaiseInvalidArgument() const;

  Env env_;
  int32_t class_key_ = 0;
  std::string section_key_;
  std::string value_key_;
  RegValue default_;
  int32_t value_type_ = 0;
  std::string machine_;
};

}  // namespace quelmo
