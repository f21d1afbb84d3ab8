// The opt-in options of where a sheet is written and in which picture
// format. A run whose argument text asks for none of them writes
// <name>_s.jpg beside the movie at FFmpeg's own quality, as it always did.
#pragma once

#include <string>

namespace quelmo {

enum class SheetFormat { kJpg, kPng, kWebp };

struct SheetOutput {
  // "-o PATH": a file for one movie, a folder for a walk (or for one movie
  // when a folder is there or the path ends in the separator); empty: the
  // sheet lies beside its movie.
  std::string place;
  bool place_is_folder = false;
  // The folder a walk began in: a movie's folder below it is kept below
  // place. Empty for one movie.
  std::string walk_root;
  SheetFormat format = SheetFormat::kJpg;  // "--format jpg|png|webp"
  int quality = 0;  // "--quality Q", 1..100; 0: the encoder's own

  // True when none of them is asked for.
  bool Standard() const {
    return place.empty() && format == SheetFormat::kJpg && quality == 0;
  }
};

}  // namespace quelmo
