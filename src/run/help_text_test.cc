// The texts of --help and of --version.
#include "run/help_text.h"

#include <gtest/gtest.h>

namespace quelmo {
namespace {

TEST(HelpText, NamesEveryOptionTheStatusesAndTheEncoder) {
  const std::string help = HelpText();
  for (const char* piece :
       {"usage: quelmo -c COLUMNS -r ROWS [-B SECONDS] [-w WIDTH] PATH\n",
        "       quelmo [-B SECONDS] [-w WIDTH] [OPTION...] PATH\n",
        "-c COLUMNS",
        "-r ROWS",
        "-B SECONDS",
        "-w WIDTH",
        "default 1270",
        "--version",
        "-h, --help",
        "ffmpeg",
        "quelmo.debug",
        "--jobs N",
        "--keep-going",
        "--skip-existing",
        "--fast",
        "registry value fast",
        "  7  the sheet was not written\n",
        "--spread",
        "--every S",
        "--keep-aspect",
        "--timestamps",
        "--header",
        "--gap N",
        "--background COLOUR",
        "--tonemap",
        "--strict",
        "  8  --strict",
        "--keyframes",
        "--skip-blank",
        "--decoders N"})
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
  // The range of each long option's value, and that a value outside it is
  // refused while the four options keep their silent rules.
  for (const char* range :
       {"(1..64)", "(1..8;", "(1..86400)", "(0..1024)",
        "--format jpg|jpeg|png|webp", "1 (smallest) to 100 (best)",
        "a dot and 1 to 15\n               letters or digits",
        "a name of ffmpeg -colors", "#RRGGBB or 0xRRGGBB",
        "A value of -c, -r, -B or -w that is not a number",
        "range above is refused (status 2"})
    EXPECT_NE(help.find(range), std::string::npos) << range;
  // The film sheet: which grid and options it takes, and which options
  // given take the place of its own.
  for (const char* film :
       {"-c 4 -r 5 -w 1600 --fast --spread --keep-aspect --header\n"
        "--timestamps",
        "-w WIDTH, --keyframes (for --fast) and --every S\n(for --spread)",
        "(Windows: -c and -r are required)"})
    EXPECT_NE(help.find(film), std::string::npos) << film;
  // Fits a terminal of 80 columns.
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(VersionText(), "quelmo 1.0.48\n");
}

}  // namespace
}  // namespace quelmo
