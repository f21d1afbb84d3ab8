// A value of any kind, as the registry class reads, writes and falls back
// to: empty, a text, a 16- or 32-bit signed integer, a byte array, or one
// of the other kinds a caller may hand over (a byte, a truth value, a
// floating-point number).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace quelmo {

using ByteArray = std::vector<uint8_t>;

class RegValue {
 public:
  enum class Kind {
    kEmpty,
    kText,
    kInt16,
    kInt32,
    kBytes,
    kByte,
    kBool,
    kDouble
  };

  RegValue() = default;
  RegValue(const char* text) : value_(std::string(text)) {}
  RegValue(std::string text) : value_(std::move(text)) {}
  RegValue(int16_t number) : value_(number) {}
  RegValue(int32_t number) : value_(number) {}
  RegValue(ByteArray bytes) : value_(std::move(bytes)) {}
  RegValue(uint8_t byte) : value_(byte) {}
  RegValue(bool truth) : value_(truth) {}
  RegValue(double number) : value_(number) {}
  // No other pointer may turn into a truth value.
  template <typename T>
  RegValue(const T*) = delete;

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsEmpty() const { return kind() == Kind::kEmpty; }
  // Each accessor gives its kind's content, or the kind's zero when the
  // value is of another kind.
  std::string Text() const { return Get<std::string>(); }
  int16_t Int16() const { return Get<int16_t>(); }
  int32_t Int32() const { return Get<int32_t>(); }
  ByteArray Bytes() const { return Get<ByteArray>(); }
  uint8_t Byte() const { return Get<uint8_t>(); }
  bool Bool() const { return Get<bool>(); }
  double Double() const { return Get<double>(); }

  bool operator==(const RegValue& other) const = default;

 private:
  template <typename T>
  T Get() const {
    const T* content = std::get_if<T>(&value_);
    return content ? *content : T();
  }

  // In the order of Kind.
  std::variant<std::monostate, std::string, int16_t, int32_t, ByteArray,
               uint8_t, bool, double>
      value_;
};

// The text form of a value: a text as it is, numbers in decimal ("-" before
// a negative one), a truth value as "True" or "False", a byte array as its
// bytes in two hexadecimal digits each, blank-separated, and empty as "".
std::string ValueText(const RegValue& value);

// For test messages: the kind and the text form.
void PrintTo(const RegValue& value, std::ostream* out);

}  // namespace quelmo
