#include "run/long_options.h"

#include <cctype>
#include <optional>
#include <vector>

#include "job/fast_parallel.h"
#include "job/sheet_output.h"
#include "platform/split_text.h"
#include "run/arguments.h"

namespace quelmo {
namespace {

// A number from low to high, rounded as the options are.
std::optional<int> NumberIn(const std::string* value, int low, int high) {
  if (value == nullptr) return std::nullopt;
  std::optional<int64_t> number = ReadOptionNumber(*value);
  if (!number || *number < low || *number > high) return std::nullopt;
  return static_cast<int>(*number);
}

constexpr LongOption kLongOptions[] = {
    {"--fast", false,
     [](const std::string*, LongOptionValues* v) { v->fast = true; }},
    {"--keyframes", false,
     [](const std::string*, LongOptionValues* v) { v->key_frames = true; }},
    {"--decoders", true,
     [](const std::string* value, LongOptionValues* v) {
       if (auto decoders = NumberIn(value, 1, kMostDecoders))
         v->decoders = *decoders;
     }},
    {"--jobs", true,
     [](const std::string* value, LongOptionValues* v) {
       if (auto jobs = NumberIn(value, 1, kMostJobs)) v->library.jobs = *jobs;
     }},
    {"--keep-going", false,
     [](const std::string*, LongOptionValues* v) {
       v->library.keep_going = true;
     }},
    {"--skip-existing", false,
     [](const std::string*, LongOptionValues* v) {
       v->library.skip_existing = true;
     }},
    {"--any-case", false,
     [](const std::string*, LongOptionValues* v) {
       v->library.any_case = true;
     }},
    {"--also", true,
     [](const std::string* value, LongOptionValues* v) {
       if (value == nullptr) return;
       std::vector<std::string> endings = AddedEndings(*value);
       if (!endings.empty()) v->library.also = std::move(endings);
     }},
    {"-o", true,
     [](const std::string* value, LongOptionValues* v) {
       if (value != nullptr && !value->empty()) v->output.place = *value;
     }},
    {"--format", true,
     [](const std::string* value, LongOptionValues* v) {
       if (value != nullptr) ReadSheetFormat(*value, &v->output.format);
     }},
    {"--quality", true,
     [](const std::string* value, LongOptionValues* v) {
       if (auto quality = NumberIn(value, 1, 100)) v->output.quality = *quality;
     }},
    {"--spread", false,
     [](const std::string*, LongOptionValues* v) { v->look.spread = true; }},
    {"--every", true,
     [](const std::string* value, LongOptionValues* v) {
       if (auto every = NumberIn(value, 1, kLongestStep))
         v->look.every = *every;
     }},
    {"--keep-aspect", false,
     [](const std::string*, LongOptionValues* v) {
       v->look.keep_aspect = true;
     }},
    {"--timestamps", false,
     [](const std::string*, LongOptionValues* v) {
       v->look.timestamps = true;
     }},
    {"--header", false,
     [](const std::string*, LongOptionValues* v) { v->look.header = true; }},
    {"--gap", true,
     [](const std::string* value, LongOptionValues* v) {
       if (auto gap = NumberIn(value, 0, kWidestGap)) v->look.gap = *gap;
     }},
    {"--background", true,
     [](const std::string* value, LongOptionValues* v) {
       if (value == nullptr) return;
       std::string colour = BackgroundColour(*value);
       if (!colour.empty()) v->look.background = colour;
     }},
    {"--strict", false,
     [](const std::string*, LongOptionValues* v) { v->look.strict = true; }},
    {"--tonemap", false,
     [](const std::string*, LongOptionValues* v) { v->look.tonemap = true; }},
    {"--skip-blank", false,
     [](const std::string*, LongOptionValues* v) {
       v->look.skip_blank = true;
     }},
};

bool IsHexDigits(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::span<const LongOption> LongOptionTable() { return kLongOptions; }

const LongOption* LongOptionNamed(std::string_view name) {
  for (const LongOption& option : kLongOptions)
    if (name == option.name) return &option;
  return nullptr;
}

std::vector<std::string> AddedEndings(const std::string& value) {
  std::vector<std::string> endings;
  for (const std::string& ending : SplitAt(value, ',')) {
    bool usable = ending.size() >= 2 && ending.size() <= kLongestEnding &&
                  ending[0] == '.';
    for (size_t i = 1; usable && i < ending.size(); ++i)
      usable = std::isalnum(static_cast<unsigned char>(ending[i])) != 0;
    if (!usable) return {};
    endings.push_back(ending);
  }
  return endings;
}

std::string BackgroundColour(const std::string& value) {
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"black", "000000"},     {"white", "FFFFFF"},    {"gray", "808080"},
      {"grey", "808080"},      {"darkgray", "404040"}, {"darkgrey", "404040"},
      {"silver", "C0C0C0"},    {"navy", "000080"},     {"maroon", "800000"},
      {"darkgreen", "006400"},
  };
  std::string lower;
  for (char c : value)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, hex] : kNames)
    if (lower == name) return std::string("0x") + hex;
  std::string_view digits = lower;
  if (digits.starts_with('#'))
    digits.remove_prefix(1);
  else if (digits.starts_with("0x"))
    digits.remove_prefix(2);
  else
    return std::string();
  if (!IsHexDigits(digits)) return std::string();
  std::string colour = "0x";
  for (char c : digits)
    colour += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return colour;
}

}  // namespace quelmo
