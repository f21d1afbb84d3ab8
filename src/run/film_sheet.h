// The sheet a person gets from `quelmo FILM`: a shell's list that gives
// neither -c nor -r stands for a grid spread over the whole movie, in the
// movie's own shape, with a header and the time on each tile, made by the
// fast sheet. Pure rules, no platform in them.
#pragma once

#include <string>
#include <vector>

namespace quelmo {

// Its grid and width.
inline constexpr int kFilmColumns = 4;
inline constexpr int kFilmRows = 5;
inline constexpr int kFilmWidth = 1600;

// The list a shell's list stands for: when it gives neither "-c" nor "-r"
// as an option (before any "--"), the film sheet's options before it,
// "-c 4 -r 5 -w 1600 --fast --spread --keep-aspect --header --timestamps",
// less those the list gives itself or replaces ("-w"; "--keyframes" in
// place of "--fast"; "--every" in place of "--spread"). Otherwise the list
// as it is.
std::vector<std::string> WithFilmSheet(
    const std::vector<std::string>& arguments);

}  // namespace quelmo
