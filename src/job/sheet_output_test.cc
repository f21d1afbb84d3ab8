// Where a sheet is written and the encoder's arguments for its format.
#include "job/sheet_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"

namespace quelmo {
namespace {

// Each case runs SheetPathOf and then FoldersToMake on its result, so the two are also held to
// agree with each other. The separator is passed in, which keeps the cases the same on every
// platform.
TEST(SheetPathOf, BesideTheMovieIntoAFolderOrAsAFile) {
  struct Case {
    std::string movie, place;
    bool folder;
    std::string root;
    SheetFormat format;
    std::string sheet;
    // The folders FoldersToMake should list, in order; empty when the place is unset or a file.
    std::vector<std::string> made;
  };
  // The first four cases have no folder to put the sheet in. The rest cover a trailing separator
  // on the place or on the root, a root of "/", and movies at different depths below the root.
  const std::vector<Case> cases = {
      {"/v/a.mkv", "", false, "", SheetFormat::kJpg, "/v/a_s.jpg", {}},
      {"/v/a.b.mkv", "", false, "", SheetFormat::kPng, "/v/a.b_s.png", {}},
      {"a.mkv", "", false, "", SheetFormat::kWebp, "a_s.webp", {}},
      {"/v/a.mkv", "/out/x.jpg", false, "", SheetFormat::kJpg, "/out/x.jpg",
       {}},
      {"/v/a.mkv", "/out/", true, "", SheetFormat::kJpg, "/out/a_s.jpg",
       {"/out"}},
      {"/v/a.mkv", "out", true, "", SheetFormat::kPng, "out/a_s.png", {"out"}},
      {"/v/a.mkv", "/out", true, "/v", SheetFormat::kJpg, "/out/a_s.jpg",
       {"/out"}},
      {"/v/s/t/a.mkv", "/out", true, "/v", SheetFormat::kJpg,
       "/out/s/t/a_s.jpg", {"/out", "/out/s", "/out/s/t"}},
      {"/v/s/a.mkv", "/out", true, "/v/", SheetFormat::kJpg, "/out/s/a_s.jpg",
       {"/out", "/out/s"}},
      {"/a.mkv", "/out", true, "/", SheetFormat::kJpg, "/out/a_s.jpg",
       {"/out"}},
      {"/v/s/a.mkv", "/out", true, "/", SheetFormat::kJpg, "/out/v/s/a_s.jpg",
       {"/out", "/out/v", "/out/v/s"}},
      // New folders below new folders: each is made, outermost first.
      {"/v/a.mkv", "new/sub/", true, "", SheetFormat::kJpg, "new/sub/a_s.jpg",
       {"new", "new/sub"}},
      {"/v/s/a.mkv", "/m/new/sub", true, "/v", SheetFormat::kJpg,
       "/m/new/sub/s/a_s.jpg", {"/m", "/m/new", "/m/new/sub", "/m/new/sub/s"}},
      // A folder beside the root whose name begins like it is not below it.
      {"/vv/a.mkv", "/out", true, "/v", SheetFormat::kJpg, "/out/a_s.jpg",
       {"/out"}},
  };
  for (const Case& c : cases) {
    SheetOutput output;
    output.place = c.place;
    output.place_is_folder = c.folder;
    output.walk_root = c.root;
    output.format = c.format;
    const std::string sheet = SheetPathOf(output, MovieNamesOf(c.movie, '/'), '/');
    EXPECT_EQ(sheet, c.sheet) << c.movie << " " << c.place;
    // The sheet computed above is passed on rather than c.sheet, as a caller would do it.
    EXPECT_EQ(FoldersToMake(output, sheet, '/'), c.made) << c.movie;
  }
  // A drive is no folder to make.
  SheetOutput output;
  // The separator at index 2 follows the colon and is skipped, the one at index 6 gives "C:\out",
  // and the trailing one is cut off before the loop.
  output.place = "C:\\out\\new\\";
  output.place_is_folder = true;
  EXPECT_EQ(FoldersToMake(output, "C:\\out\\new\\a_s.jpg", '\\'),
            (std::vector<std::string>{"C:\\out", "C:\\out\\new"}));
}

// Default settings have to give the stem with "_s.jpg" beside the movie.
TEST(SheetPathOf, WithoutOptionsTheStandardNames) {
  const MovieNames names = MovieNamesOf("/v/a.mkv", '/');
  EXPECT_EQ(SheetPathOf(SheetOutput(), names, '/'), names.stem + "_s.jpg");
  EXPECT_EQ(PictureNameOf(SheetFormat::kJpg), kPictureName);
  EXPECT_EQ(SheetFolderStart("/v/a_s.jpg", '/'), "/v/");
  EXPECT_EQ(SheetFolderStart("a_s.jpg", '/'), "");
  // Two functions work out this length, one from the movie's names and one from a folder start.
  // For a sheet beside its movie they have to give the same number.
  EXPECT_EQ(PicturePathLengthOf(PictureFolderStart(names), kPictureName),
            PicturePathLength(names));
}

// Checks both ends of the scales, where a rounding slip would show first, and that 0 and 101 give
// no arguments at all.
TEST(QualityArguments, MapsOneToAHundredOntoEachEncodersScale) {
  struct Case {
    SheetFormat format;
    int quality;
    std::string arguments;
  };
  // The middle JPEG case pins the rounding: 49 * 29 + 49 is 1470, which divided by 99 gives 14,
  // and 31 - 14 is 17.
  const std::vector<Case> cases = {
      {SheetFormat::kJpg, 0, ""},
      {SheetFormat::kJpg, 1, "-q:v 31 "},
      {SheetFormat::kJpg, 50, "-q:v 17 "},
      {SheetFormat::kJpg, 100, "-q:v 2 "},
      {SheetFormat::kWebp, 1, "-quality 1 "},
      {SheetFormat::kWebp, 80, "-quality 80 "},
      {SheetFormat::kPng, 1, "-compression_level 9 "},
      {SheetFormat::kPng, 100, "-compression_level 0 "},
      {SheetFormat::kPng, 101, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QualityArguments(c.format, c.quality), c.arguments)
        << FormatExtension(c.format) << " " << c.quality;
}

// Uses commands built by SheetCommand instead of hand-written ones, so a change in how it ends a
// command shows up here as arguments that are no longer put in.
TEST(WithPictureArguments, GoBeforeThePictureInEveryCommand) {
  const std::string picture = "/v/.quelmo-abcdef/s.png";
  const std::string standard = SheetCommand("/e/ffmpeg", 0, "/v/a.mkv", {100, 56},
                                            2, 2, picture);
  const std::string with = WithPictureArguments(standard, picture, "-q:v 5 ");
  // Everything before the insertion has to be unchanged. The 9 is the seven characters of "-q:v 5
  // " and the picture's two quotes; the 2 below is the quotes alone.
  EXPECT_EQ(with.substr(0, with.size() - picture.size() - 9),
            standard.substr(0, standard.size() - picture.size() - 2));
  EXPECT_TRUE(with.ends_with(" -an -q:v 5 \"" + picture + "\"")) << with;
  EXPECT_EQ(WithPictureArguments(standard, picture, ""), standard);
  // A picture FFmpeg would read as a pattern keeps its -update 1 next to it.
  const std::string odd = "/v/%d/.quelmo-abcdef/s.png";
  // The arguments go before "-update 1", not between it and the picture.
  EXPECT_TRUE(WithPictureArguments(
                  SheetCommand("/e/ffmpeg", 0, "/v/a.mkv", {100, 56}, 2, 2, odd),
                  odd, "-quality 9 ")
                  .ends_with(" -quality 9 -update 1 \"" + odd + "\""));
  // Not the picture at its end: as it stands.
  EXPECT_EQ(WithPictureArguments(standard, "/other.png", "-q:v 5 "), standard);
}

// The sizes around each limit, as Debian's FFmpeg 5.1 and the Windows build
// of 4.1 wrote them or failed to.
TEST(PictureSizeFits, FFmpegsLimitsOfEachFormat) {
  const struct {
    SheetFormat format;
    int64_t width, height;
    bool fits;
  } cases[] = {
      {SheetFormat::kJpg, 16255, 16255, true},
      {SheetFormat::kJpg, 16256, 16256, false},  // 16384 x 16384 = 2^31 / 8
      {SheetFormat::kJpg, 21568, 12234, true},
      {SheetFormat::kJpg, 21569, 12234, false},  // 4.1 tests 21632 wide
      {SheetFormat::kPng, 21584, 12234, true},
      {SheetFormat::kPng, 21588, 12234, false},
      {SheetFormat::kJpg, 65500, 2000, true},
      {SheetFormat::kJpg, 65501, 2000, false},
      {SheetFormat::kJpg, 2000, 65501, false},
      {SheetFormat::kPng, 16255, 16255, true},
      {SheetFormat::kPng, 16256, 16256, false},
      {SheetFormat::kPng, 200000, 100, true},
      {SheetFormat::kWebp, 16383, 9000, true},
      {SheetFormat::kWebp, 16384, 9000, false},
      {SheetFormat::kWebp, 9000, 16384, false},
      {SheetFormat::kJpg, 0, 100, false},
      {SheetFormat::kPng, 100, -1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PictureSizeFits(c.format, c.width, c.height), c.fits)
        << FormatExtension(c.format) << " " << c.width << "x" << c.height;
  // The words are compared in full, since they repeat the numbers the size test uses. JPEG has a
  // side limit and the rounding note, PNG neither, WebP only the side limit.
  EXPECT_EQ(PictureSizeLimits(SheetFormat::kJpg),
            "JPEG (65500 pixels a side, and (width + 128) x (height + 128) "
            "below 268435455, the width rounded up to 64)");
  EXPECT_EQ(PictureSizeLimits(SheetFormat::kPng),
            "PNG ((width + 128) x (height + 128) below 268435455)");
  EXPECT_EQ(PictureSizeLimits(SheetFormat::kWebp),
            "WebP (16383 pixels a side, and (width + 128) x (height + 128) "
            "below 268435455)");
}

TEST(ReadSheetFormat, TheThreeFormatsOnly) {
  // Starts as PNG so that the change to JPEG can be seen.
  SheetFormat format = SheetFormat::kPng;
  EXPECT_TRUE(ReadSheetFormat("JPEG", &format));
  EXPECT_EQ(format, SheetFormat::kJpg);
  EXPECT_TRUE(ReadSheetFormat("webp", &format));
  EXPECT_EQ(format, SheetFormat::kWebp);
  for (const char* refused : {"gif", "", "png ", "bmp"})
    EXPECT_FALSE(ReadSheetFormat(refused, &format)) << refused;
  // The refused values before this must not have touched the format read last.
  EXPECT_EQ(format, SheetFormat::kWebp);
}

// Makes a reason and feeds it to the test for it, since callers tell this failure from FFmpeg's
// own by the text alone.
TEST(FolderNotWritableReason, NamesTheFolderAndIsToldApart) {
  // Built with kPathSeparator because the function cuts off that separator, so the expected "/v"
  // holds on each platform.
  const std::string why =
      FolderNotWritableReason(std::string("/v") + kPathSeparator, "Permission denied");
  EXPECT_EQ(why, " (the folder /v cannot be written: Permission denied)");
  EXPECT_TRUE(IsFolderNotWritable(why));
  // This reason opens with a bracket too, but not with the words about a folder.
  EXPECT_FALSE(IsFolderNotWritable(" (FFmpeg ended with status 1)"));
}

}  // namespace
}  // namespace quelmo
