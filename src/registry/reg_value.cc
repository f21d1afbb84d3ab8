/*
 * Turns a RegValue into text by switching on its kind; PrintTo puts that text in brackets after
 * the kind's name, but writes a text's characters itself.
 */
#include "registry/reg_value.h"

#include <charconv>

namespace quelmo {

std::string ValueText(const RegValue& value) {
  switch (value.kind()) {
    case RegValue::Kind::kEmpty:
      return std::string();
    case RegValue::Kind::kText:
      return value.Text();
    case RegValue::Kind::kInt16:
      return std::to_string(value.Int16());
    case RegValue::Kind::kInt32:
      return std::to_string(value.Int32());
    case RegValue::Kind::kByte:
      return std::to_string(value.Byte());
    case RegValue::Kind::kBool:
      return value.Bool() ? "True" : "False";
    case RegValue::Kind::kDouble: {
      char text[32];
      // to_chars gives the shortest digits that read back as the same double, at most 24
      // characters, and no terminator, so the string must stop at end.
      auto end = std::to_chars(text, text + sizeof text, value.Double()).ptr;
      return std::string(text, end);
    }
    case RegValue::Kind::kBytes: {
      static const char kDigits[] = "0123456789ABCDEF";
      std::string text;
      for (uint8_t byte : value.Bytes()) {
        // Only the first byte finds text empty, so no blank leads or trails: {10, 255} gives "0A
        // FF".
        if (!text.empty()) text.push_back(' ');
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
      }
      return text;
    }
  }
  return std::string();
}

void PrintTo(const RegValue& value, std::ostream* out) {
  // Indexed by the kind's number, so the order must stay that of Kind.
  static const char* const kNames[] = {"empty", "text", "int16", "int32",
                                       "bytes", "byte", "bool",  "double"};
  *out << kNames[static_cast<int>(value.kind())] << "(";
  if (value.kind() == RegValue::Kind::kText) {
    for (char c : value.Text()) {
      if (c == '\0')
        *out << "\\0";
      else
        *out << c;
    }
  } else {
    *out << ValueText(value);
  }
  *out << ")";
}

}  // namespace quelmo
