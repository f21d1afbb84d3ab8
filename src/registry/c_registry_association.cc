// cRegistry's file-type association writers.
#include <optional>
#include <string>
#include <vector>

#include "registry/c_registry.h"

namespace quelmo {
namespace {

// Removes spaces at both ends, but no tabs or other white space; a text of spaces alone becomes
// empty.
std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// Writes one text to both roots. A throw from the first write leaves out the second. After success
// class_key_ stays at HKEY_LOCAL_MACHINE, while the section is put back to the short path.
void cRegistry::WriteClassesEntry(const std::string& text) {
  class_key_ = kHkeyClassesRoot;
  SetValue(text);
  std::string path = section_key_;
  class_key_ = kHkeyLocalMachine;
  section_key_ = "SOFTWARE\\Classes\\" + path;
  SetValue(text);
  section_key_ = path;
}

void cRegistry::WriteClassesEntryAt(const std::string& key_path,
                                    const std::string& text) {
  section_key_ = key_path;
  // An empty value name addresses the key's unnamed value, which is where the shell looks for
  // these texts.
  value_key_.clear();
  WriteClassesEntry(text);
}

void cRegistry::CreateEXEAssociation(
    std::string sExePath, std::string sClassName, std::string sClassDescription,
    std::string sAssociation, std::string sOpenMenuText, bool bSupportPrint,
    std::string sPrintMenuText, bool bSupportNew, std::string sNewMenuText,
    bool bSupportInstall, std::string sInstallMenuText,
    int32_t lDefaultIconIndex) {
  std::string exe = Trimmed(sExePath);
  // The opening quote goes in first, so exe has a character when back() is called next. A path
  // already quoted is left alone.
  if (exe.empty() || exe.front() != '"') exe.insert(0, 1, '"');
  if (exe.back() != '"') exe.push_back('"');

  // SetValue chooses its branch by value_type_, and a kind left by an earlier read could refuse
  // text. Text with a reference still becomes expandable.
  value_type_ = kRegSz;
  WriteClassesEntryAt("." + sAssociation, sClassName);
  WriteClassesEntryAt(sClassName, sClassDescription);

  // One shell verb: its menu text (a default when empty), then its command.
  const std::string shell = sClassName + "\\shell\\";
  auto verb = [&](const std::string& name, const std::string& text,
                  const std::string& fallback, const std::string& switches) {
    // For print the command reads "C:\app.exe" /p "%1", with the file's name put in place of %1 by
    // the shell.
    WriteClassesEntryAt(shell + name, text.empty() ? fallback : text);
    WriteClassesEntryAt(shell + name + "\\command",
                        exe + " " + switches + "\"%1\"");
  };
  verb("open", sOpenMenuText, "&Open", "");
  if (bSupportPrint) verb("print", sPrintMenuText, "&Print", "/p ");
  // The install verb is written before the new one.
  if (bSupportInstall)
    verb("add", sInstallMenuText, "&Install " + sAssociation, "/a ");
  if (bSupportNew) verb("new", sNewMenuText, "&New", "/n ");
  // Index 0 is a real icon, so only negative numbers mean that none was asked for.
  if (lDefaultIconIndex > -1)
    WriteClassesEntryAt(sClassName + "\\DefaultIcon",
                        exe + "," + std::to_string(lDefaultIconIndex));
}

void cRegistry::CreateAdditionalEXEAssociations(
    const std::string& sClassName, const std::vector<RegValue>& vItems) {
  // An empty list passes, since 0 is a multiple of 3; the class key must exist even then.
  if (vItems.size() % 3 != 0) {
    Raise(kErrItemList,
          "Invalid parameter list passed to CreateAdditionalEXEAssociations - "
          "expected Name/Text/Command");
  }
  section_key_ = sClassName;
  // KeyExists looks below the current class_key_. CreateEXEAssociation leaves that at
  // HKEY_LOCAL_MACHINE, so a caller sets HKEY_CLASSES_ROOT again before coming here.
  if (!KeyExists()) {
    Raise(kErrNoClass,
          "Error - attempt to create additional associations before class "
          "defined.");
  }
  // Each write stands alone: one that fails does not stop the others.
  std::optional<RegistryError> first_failure;
  auto write = [&](const std::string& key_path, const std::string& text) {
    try {
      // Sets root, section and value name afresh, so a position left by a failed write does not
      // reach the next one.
      WriteClassesEntryAt(key_path, text);
    } catch (const RegistryError& error) {
      if (!first_failure) first_failure = error;
    }
  };
  // The check on the count keeps i + 1 and i + 2 inside the list.
  for (size_t i = 0; i < vItems.size(); i += 3) {
    std::string verb = sClassName + "\\shell\\" + ValueText(vItems[i]);
    value_type_ = kRegSz;
    write(verb, ValueText(vItems[i + 1]));
    write(verb + "\\command", ValueText(vItems[i + 2]));
  }
  if (first_failure) throw *first_failure;
}

}  // namespace quelmo
