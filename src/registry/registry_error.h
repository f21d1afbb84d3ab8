// The error the registry class raises: a number, a source text and a
// description.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quelmo {

class RegistryError : public std::runtime_error {
 public:
  RegistryError(int32_t number, std::string source, std::string description);

  int32_t number() const { return number_; }
  // The program's file name without extension and ".cRegistry"; empty for
  // an error that carries its number alone.
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// Error numbers.
constexpr int32_t kErrInvalidArgument = 5;
constexpr int32_t kErrRegistry = 26001;
constexpr int32_t kErrValueNotWritten = static_cast<int32_t>(0x800469A9u);
constexpr int32_t kErrListing = static_cast<int32_t>(0x800469AAu);
constexpr int32_t kErrItemList = static_cast<int32_t>(0x800469ACu);
constexpr int32_t kErrNoClass = static_cast<int32_t>(0x800469ADu);

}  // namespace quelmo

namespace quelmo {

// The platform's own text for a registry return code.
std::string RegistryCodeText(long code);

}  // namespace quelmo
