/*
 * Reads the value of each long option and writes it into the caller's LongOptionValues. A caller
 * gets a row from LongOptionNamed, or walks the rows through LongOptionTable, then calls the row's
 * apply with the piece after the name, or null for a switch. The row writes its field and gives
 * nullopt, or gives the end of a sentence saying why the value is refused. AddedEndings and
 * BackgroundColour do the reading for the two options with a grammar of their own, and both answer
 * bad input with an empty result, which their rows turn into a refusal.
 */
#include "run/long_options.h"

#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "job/fast_parallel.h"
#include "job/sheet_output.h"
#include "platform/split_text.h"
#include "run/arguments.h"

namespace quelmo {
namespace {

// Why a value is refused, after the value itself: "is out of that range".
using Refusal = std::optional<std::string>;

// A number from low to high, rounded as the options are, into *field; why
// not, when it is none.
Refusal NumberIn(const std::string* value, int low, int high, int* field) {
  // Stays in 64 bits until the limits have been checked: narrowed to int first, 4294967297 would
  // typically become 1 and pass as a good --jobs.
  std::optional<int64_t> number = ReadOptionNumber(*value);
  if (!number) return "is not a number";
  if (*number < low || *number > high) {
    // A value with a dot may look in range as typed, so the refusal names the number it was read
    // as: if 64.6 is read as 65, --jobs answers "rounds to 65, out of that range". Only the dot is
    // looked for, so 100.0 gets this wording too.
    if (value->find('.') != std::string::npos)
      return "rounds to " + std::to_string(*number) + ", out of that range";
    return "is out of that range";
  }
  *field = static_cast<int>(*number);
  return std::nullopt;
}

// Cannot refuse, and giving a switch twice is the same as giving it once. It returns a Refusal so
// that the switch rows fit the same apply pointer as the rows that read a value.
Refusal Switch(bool* field) {
  *field = true;
  return std::nullopt;
}

// The ranges, in the words of a refusal ("--gap takes 0 to 1024 pixels"),
// each beside its limit.
constexpr char kDecodersRange[] = "1 to 8 decoders";
// The words are a literal and cannot follow the constant, so this stops the build when the limit
// changes without them. It does not read the words: an edit to the text alone passes unnoticed.
static_assert(kMostDecoders == 8, "the range of --decoders names 8");
constexpr char kJobsRange[] = "1 to 64 sheets at once";
static_assert(kMostJobs == 64, "the range of --jobs names 64");
constexpr char kEveryRange[] = "1 to 86400 seconds";
static_assert(kLongestStep == 86400, "the range of --every names 86400");
constexpr char kGapRange[] = "0 to 1024 pixels";
static_assert(kWidestGap == 1024, "the range of --gap names 1024");
constexpr char kAlsoRange[] =
    "endings, each a dot and 1 to 15 ASCII letters or digits, with commas "
    "between (.webm,.m4v)";
// The limit counts the dot and the words do not, hence 16 here beside 15 there.
static_assert(kLongestEnding == 16, "the range of --also names 15");

// One row per option: name, whether it takes a value, the range in words, and how to apply it. The
// lambdas capture nothing, which lets them become plain function pointers. Rows with a value
// dereference it unchecked, so a caller must look at takes_value first; switch rows ignore the
// pointer and null is fine there.
constexpr LongOption kLongOptions[] = {
    {"--fast", false, nullptr,
     [](const std::string*, LongOptionValues* v) { return Switch(&v->fast); }},
    {"--keyframes", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->key_frames);
     }},
    {"--decoders", true, kDecodersRange,
     [](const std::string* value, LongOptionValues* v) {
       // Starting at 1 keeps 0 free for its meaning in LongOptionValues, not asked.
       return NumberIn(value, 1, kMostDecoders, &v->decoders);
     }},
    {"--jobs", true, kJobsRange,
     [](const std::string* value, LongOptionValues* v) {
       return NumberIn(value, 1, kMostJobs, &v->library.jobs);
     }},
    {"--keep-going", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->library.keep_going);
     }},
    {"--skip-existing", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->library.skip_existing);
     }},
    {"--any-case", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->library.any_case);
     }},
    {"--also", true, kAlsoRange,
     [](const std::string* value, LongOptionValues* v) -> Refusal {
       // The return type is spelled out on this lambda because it returns both a literal and
       // nullopt, from which no single type can be deduced. A second --also replaces the first
       // list and does not add to it.
       std::vector<std::string> endings = AddedEndings(*value);
       if (endings.empty()) return "is not such a list";
       v->library.also = std::move(endings);
       return std::nullopt;
     }},
    {"-o", true, "a path",
     [](const std::string* value, LongOptionValues* v) -> Refusal {
       if (value->empty()) return "is none";
       v->output.place = *value;
       return std::nullopt;
     }},
    {"--format", true, "jpg, jpeg, png or webp",
     [](const std::string* value, LongOptionValues* v) -> Refusal {
       if (!ReadSheetFormat(*value, &v->output.format))
         return "is not one of them";
       return std::nullopt;
     }},
    {"--quality", true, "1 to 100",
     [](const std::string* value, LongOptionValues* v) {
       // No constant or assertion ties these limits to the words above, so the two change together
       // by hand.
       return NumberIn(value, 1, 100, &v->output.quality);
     }},
    {"--spread", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.spread);
     }},
    {"--every", true, kEveryRange,
     [](const std::string* value, LongOptionValues* v) {
       return NumberIn(value, 1, kLongestStep, &v->look.every);
     }},
    {"--keep-aspect", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.keep_aspect);
     }},
    {"--timestamps", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.timestamps);
     }},
    {"--header", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.header);
     }},
    {"--gap", true, kGapRange,
     [](const std::string* value, LongOptionValues* v) {
       // Zero is a value here, unlike for --every and --jobs: tiles may be asked for with no gap.
       return NumberIn(value, 0, kWidestGap, &v->look.gap);
     }},
    {"--background", true,
     "a colour: a name of ffmpeg -colors (any letter case), grey, darkgrey, "
     "#RRGGBB or 0xRRGGBB",
     [](const std::string* value, LongOptionValues* v) -> Refusal {
       // What is stored is the normal form, not the text typed: "gray", "Grey" and "#808080" all
       // become 0x808080.
       std::string colour = BackgroundColour(*value);
       if (colour.empty()) return "is not one of them";
       v->look.background = std::move(colour);
       return std::nullopt;
     }},
    {"--strict", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.strict);
     }},
    {"--tonemap", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.tonemap);
     }},
    {"--skip-blank", false, nullptr,
     [](const std::string*, LongOptionValues* v) {
       return Switch(&v->look.skip_blank);
     }},
};

// The colour names of FFmpeg's colour parser (ffmpeg -colors), the same in
// Debian's FFmpeg 5.1 and the Windows build of 4.1, each with its value;
// but DarkGray, which this program has always drawn darker than FFmpeg's
// A9A9A9 (between Gray and Black), and grey and darkgrey beside them.
constexpr std::pair<const char*, const char*> kColourNames[] = {
    {"AliceBlue", "F0F8FF"},
    {"AntiqueWhite", "FAEBD7"},
    {"Aqua", "00FFFF"},
    {"Aquamarine", "7FFFD4"},
    {"Azure", "F0FFFF"},
    {"Beige", "F5F5DC"},
    {"Bisque", "FFE4C4"},
    {"Black", "000000"},
    {"BlanchedAlmond", "FFEBCD"},
    {"Blue", "0000FF"},
    {"BlueViolet", "8A2BE2"},
    {"Brown", "A52A2A"},
    {"BurlyWood", "DEB887"},
    {"CadetBlue", "5F9EA0"},
    {"Chartreuse", "7FFF00"},
    {"Chocolate", "D2691E"},
    {"Coral", "FF7F50"},
    {"CornflowerBlue", "6495ED"},
    {"Cornsilk", "FFF8DC"},
    {"Crimson", "DC143C"},
    {"Cyan", "00FFFF"},
    {"DarkBlue", "00008B"},
    {"DarkCyan", "008B8B"},
    {"DarkGoldenRod", "B8860B"},
    {"DarkGray", "404040"},
    {"DarkGreen", "006400"},
    {"DarkKhaki", "BDB76B"},
    {"DarkMagenta", "8B008B"},
    {"DarkOliveGreen", "556B2F"},
    {"Darkorange", "FF8C00"},
    {"DarkOrchid", "9932CC"},
    {"DarkRed", "8B0000"},
    {"DarkSalmon", "E9967A"},
    {"DarkSeaGreen", "8FBC8F"},
    {"DarkSlateBlue", "483D8B"},
    {"DarkSlateGray", "2F4F4F"},
    {"DarkTurquoise", "00CED1"},
    {"DarkViolet", "9400D3"},
    {"DeepPink", "FF1493"},
    {"DeepSkyBlue", "00BFFF"},
    {"DimGray", "696969"},
    {"DodgerBlue", "1E90FF"},
    {"FireBrick", "B22222"},
    {"FloralWhite", "FFFAF0"},
    {"ForestGreen", "228B22"},
    {"Fuchsia", "FF00FF"},
    {"Gainsboro", "DCDCDC"},
    {"GhostWhite", "F8F8FF"},
    {"Gold", "FFD700"},
    {"GoldenRod", "DAA520"},
    {"Gray", "808080"},
    {"Green", "008000"},
    {"GreenYellow", "ADFF2F"},
    {"HoneyDew", "F0FFF0"},
    {"HotPink", "FF69B4"},
    {"IndianRed", "CD5C5C"},
    {"Indigo", "4B0082"},
    {"Ivory", "FFFFF0"},
    {"Khaki", "F0E68C"},
    {"Lavender", "E6E6FA"},
    {"LavenderBlush", "FFF0F5"},
    {"LawnGreen", "7CFC00"},
    {"LemonChiffon", "FFFACD"},
    {"LightBlue", "ADD8E6"},
    {"LightCoral", "F08080"},
    {"LightCyan", "E0FFFF"},
    {"LightGoldenRodYellow", "FAFAD2"},
    {"LightGreen", "90EE90"},
    {"LightGrey", "D3D3D3"},
    {"LightPink", "FFB6C1"},
    {"LightSalmon", "FFA07A"},
    {"LightSeaGreen", "20B2AA"},
    {"LightSkyBlue", "87CEFA"},
    {"LightSlateGray", "778899"},
    {"LightSteelBlue", "B0C4DE"},
    {"LightYellow", "FFFFE0"},
    {"Lime", "00FF00"},
    {"LimeGreen", "32CD32"},
    {"Linen", "FAF0E6"},
    {"Magenta", "FF00FF"},
    {"Maroon", "800000"},
    {"MediumAquaMarine", "66CDAA"},
    {"MediumBlue", "0000CD"},
    {"MediumOrchid", "BA55D3"},
    {"MediumPurple", "9370D8"},
    {"MediumSeaGreen", "3CB371"},
    {"MediumSlateBlue", "7B68EE"},
    {"MediumSpringGreen", "00FA9A"},
    {"MediumTurquoise", "48D1CC"},
    {"MediumVioletRed", "C71585"},
    {"MidnightBlue", "191970"},
    {"MintCream", "F5FFFA"},
    {"MistyRose", "FFE4E1"},
    {"Moccasin", "FFE4B5"},
    {"NavajoWhite", "FFDEAD"},
    {"Navy", "000080"},
    {"OldLace", "FDF5E6"},
    {"Olive", "808000"},
    {"OliveDrab", "6B8E23"},
    {"Orange", "FFA500"},
    {"OrangeRed", "FF4500"},
    {"Orchid", "DA70D6"},
    {"PaleGoldenRod", "EEE8AA"},
    {"PaleGreen", "98FB98"},
    {"PaleTurquoise", "AFEEEE"},
    {"PaleVioletRed", "D87093"},
    {"PapayaWhip", "FFEFD5"},
    {"PeachPuff", "FFDAB9"},
    {"Peru", "CD853F"},
    {"Pink", "FFC0CB"},
    {"Plum", "DDA0DD"},
    {"PowderBlue", "B0E0E6"},
    {"Purple", "800080"},
    {"Red", "FF0000"},
    {"RosyBrown", "BC8F8F"},
    {"RoyalBlue", "4169E1"},
    {"SaddleBrown", "8B4513"},
    {"Salmon", "FA8072"},
    {"SandyBrown", "F4A460"},
    {"SeaGreen", "2E8B57"},
    {"SeaShell", "FFF5EE"},
    {"Sienna", "A0522D"},
    {"Silver", "C0C0C0"},
    {"SkyBlue", "87CEEB"},
    {"SlateBlue", "6A5ACD"},
    {"SlateGray", "708090"},
    {"Snow", "FFFAFA"},
    {"SpringGreen", "00FF7F"},
    {"SteelBlue", "4682B4"},
    {"Tan", "D2B48C"},
    {"Teal", "008080"},
    {"Thistle", "D8BFD8"},
    {"Tomato", "FF6347"},
    {"Turquoise", "40E0D0"},
    {"Violet", "EE82EE"},
    {"Wheat", "F5DEB3"},
    {"White", "FFFFFF"},
    {"WhiteSmoke", "F5F5F5"},
    {"Yellow", "FFFF00"},
    {"YellowGreen", "9ACD32"},
    {"grey", "808080"},
    {"darkgrey", "404040"},
};

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// of a non-ASCII argument can be.
std::string Lower(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Exactly six digits, so the short form "#FFF" and eight digits with an alpha are both refused.
bool IsHexDigits(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::span<const LongOption> LongOptionTable() { return kLongOptions; }

// The match is exact and minds letter case: "--Fast" and "--jobs=4" give null. The pointer is into
// the static table, so it stays valid and is not the caller's to free.
const LongOption* LongOptionNamed(std::string_view name) {
  for (const LongOption& option : kLongOptions)
    if (name == option.name) return &option;
  return nullptr;
}

std::vector<std::string> AddedEndings(const std::string& value) {
  std::vector<std::string> endings;
  for (const std::string& ending : SplitAt(value, ',')) {
    // The size is tested first, so ending[0] is not read from an empty piece, and a lone "." is
    // refused.
    bool usable = ending.size() >= 2 && ending.size() <= kLongestEnding &&
                  ending[0] == '.';
    // Starts after the dot, so a second dot fails: ".tar.gz" is no ending.
    for (size_t i = 1; usable && i < ending.size(); ++i)
      usable = std::isalnum(static_cast<unsigned char>(ending[i])) != 0;
    // One bad piece drops the whole list: ".webm,m4v" gives nothing, not ".webm".
    if (!usable) return {};
    endings.push_back(ending);
  }
  return endings;
}

std::string BackgroundColour(const std::string& value) {
  const std::string lower = Lower(value);
  // Both sides are lowered, so "DARKORANGE" finds "Darkorange" and gives 0xFF8C00.
  for (const auto& [name, hex] : kColourNames)
    if (lower == Lower(name)) return std::string("0x") + hex;
  // A view into lower, which has to outlive it. Working on the lowered text also lets the prefix
  // "0X" through; six digits with no prefix are refused.
  std::string_view digits = lower;
  if (digits.starts_with('#'))
    digits.remove_prefix(1);
  else if (digits.starts_with("0x"))
    digits.remove_prefix(2);
  else
    return std::string();
  if (!IsHexDigits(digits)) return std::string();
  // Raises the digits again so that "#ff8c00" gives the same text, 0xFF8C00, as the name does.
  std::string colour = "0x";
  for (char c : digits)
    colour += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return colour;
}

}  // namespace quelmo
