#include "run/film_sheet.h"

#include <algorithm>
#include <initializer_list>

namespace quelmo {
namespace {

// Each of the film sheet's options, and the options given that take its
// place (itself among them).
struct FilmOption {
  std::vector<std::string> pieces;
  std::initializer_list<const char*> replaced_by;
};

}  // namespace

std::vector<std::string> WithFilmSheet(
    const std::vector<std::string>& arguments) {
  // The options given: every argument before "--" that begins with "-" is
  // one or is refused, and no value is one (a value that is an option is
  // refused too).
  const auto options_end = std::find(arguments.begin(), arguments.end(), "--");
  auto given = [&](const char* name) {
    return std::find(arguments.begin(), options_end, name) != options_end;
  };
  if (given("-c") || given("-r")) return arguments;
  const FilmOption film[] = {
      {{"-c", std::to_string(kFilmColumns)}, {}},
      {{"-r", std::to_string(kFilmRows)}, {}},
      {{"-w", std::to_string(kFilmWidth)}, {"-w"}},
      {{"--fast"}, {"--fast", "--keyframes"}},
      {{"--spread"}, {"--spread", "--every"}},
      {{"--keep-aspect"}, {"--keep-aspect"}},
      {{"--header"}, {"--header"}},
      {{"--timestamps"}, {"--timestamps"}},
  };
  std::vector<std::string> list;
  for (const FilmOption& option : film)
    if (std::none_of(option.replaced_by.begin(), option.replaced_by.end(),
                     given))
      list.insert(list.end(), option.pieces.begin(), option.pieces.end());
  list.insert(list.end(), arguments.begin(), arguments.end());
  return list;
}

}  // namespace quelmo
