/*
 * Puts a registry error into words. A RegistryError keeps its number, source and description apart
 * for code that checks them, and joins them into one line for what(). RegistryCodeText stands
 * alone and turns a return code into a sentence that can serve as a description.
 */
#include "registry/registry_error.h"

namespace quelmo {
namespace {

// Empty parts are left out with their separators: number 5 alone gives "error 5", while 5, "a" and
// "b" give "error 5 in a: b".
std::string Message(int32_t number, const std::string& source,
                    const std::string& description) {
  std::string text = "error " + std::to_string(number);
  if (!source.empty()) text += " in " + source;
  if (!description.empty()) text += ": " + description;
  return text;
}

}  // namespace

// The base class is initialised before the members, so Message reads both strings before they are
// moved from.
RegistryError::RegistryError(int32_t number, std::string source,
                             std::string description)
    : std::runtime_error(Message(number, source, description)),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

}  // namespace quelmo

namespace quelmo {

std::string RegistryCodeText(long code) {
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 5:
      return "Access is denied.";
    case 6:
      return "The handle is invalid.";
    case 13:
      return "The data is invalid.";
    case 53:
      return "The network path was not found.";
    case 87:
      return "The parameter is incorrect.";
    case 161:
      return "The specified path is invalid.";
    case 170:
      return "The requested resource is in use.";
    case 234:
      return "More data is available.";
    case 259:
      return "No more data is available.";
    case 998:
      return "Invalid access to memory location.";
    case 1015:
      return "The configuration registry database is corrupt.";
    case 1016:
      return "An I/O operation initiated by the registry failed "
             "unrecoverably.";
    case 1018:
      return "Illegal operation attempted on a registry key that has been "
             "marked for deletion.";
  }
  // Codes without a sentence above keep their number: 1017 gives "Registry error 1017."
  return "Registry error " + std::to_string(code) + ".";
}

}  // namespace quelmo
