// The movie job's rules that need no platform.
#include "job/movie_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "platform/command_line.h"

namespace quelmo {
namespace {

struct NamesCase {
  char separator;
  std::string path;
  std::string folder, file_name, name_without_extension, stem;
};

TEST(MovieNames, SplitsThePathAtTheSeparator) {
  const std::vector<NamesCase> cases = {
      {'\\', "D:\\Films\\Holiday.2009.avi", "D:\\Films", "Holiday.2009.avi",
       "Holiday.2009", "D:\\Films\\Holiday.2009"},
      {'\\', "D:\\Films\\a.b.c.avi", "D:\\Films", "a.b.c.avi", "a.b.c",
       "D:\\Films\\a.b.c"},
      {'\\', "D:\\Films\\.avi", "D:\\Films", ".avi", "", "D:\\Films\\"},
      {'\\', "D:\\Films\\Holiday.", "D:\\Films", "Holiday.", "Holiday",
       "D:\\Films\\Holiday"},
      {'\\', "D:\\Films\\Holiday", "D:\\Films", "Holiday", "Holiday",
       "D:\\Films\\Holiday"},
      {'\\', "\\\\server\\share\\film.mkv", "\\\\server\\share", "film.mkv",
       "film", "\\\\server\\share\\film"},
      {'\\', "D:\\Films.old\\Holiday", "D:\\Films.old", "Holiday", "Holiday",
       "D:\\Films.old\\Holiday"},
      {'/', "/films/Holiday.2009.avi", "/films", "Holiday.2009.avi",
       "Holiday.2009", "/films/Holiday.2009"},
      {'/', "/film.avi", "", "film.avi", "film", "/film"},
      {'/', "/films/a\\b.avi", "/films", "a\\b.avi", "a\\b", "/films/a\\b"},
      {'/', "/films.d/Holiday", "/films.d", "Holiday", "Holiday",
       "/films.d/Holiday"},
      // No separator: a file in the working folder, its sheet beside it.
      {'/', "film.avi", "", "film.avi", "film", "film"},
      {'/', "/films/", "/films", "", "", "/films/"},
  };
  for (const NamesCase& c : cases) {
    MovieNames names = MovieNamesOf(c.path, c.separator);
    EXPECT_EQ(names.folder, c.folder) << c.path;
    EXPECT_EQ(names.file_name, c.file_name) << c.path;
    EXPECT_EQ(names.name_without_extension, c.name_without_extension) << c.path;
    EXPECT_EQ(names.stem, c.stem) << c.path;
  }
}

TEST(DurationWindow, TakesEightCharactersAfterTheMarker) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Input #0\n  Duration: 01:02:03.45, start: 0.0", "01:02:03"},
      {"  Duration: 00:00:59.99, start", "00:00:59"},
      {"Duration: 00:01:00 Duration: 00:02:00", "00:01:00"},
      {"  Duration: N/A, start: 0", "N/A, sta"},
      {"  Duration: 1:2", "1:2"},
      {"  Duration: ", ""},
      // Without the marker (case counts) the window starts at the 10th
      // character.
      {"ffmpeg version 6.0", "rsion 6."},
      {"duration: 00:01:30.00", " 00:01:3"},
      {"123456789", ""},
      {"", ""},
      // Characters, not bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
       "\xA9"
       "00:02:00.00",
       "00:02:00"},
      {"Duration: \xC3\xA9"
       "1:2:3456",
       "\xC3\xA9"
       "1:2:345"},
  };
  for (const auto& [report, window] : cases)
    EXPECT_EQ(DurationWindow(report), window) << report;
}

// The window comes from FFmpeg's own duration line: the first line that
// begins, after its blanks, with the marker. A tag, a comment or a file name
// that holds the marker elsewhere in its line does not count.
TEST(DurationWindow, TakesTheLineThatBeginsWithTheMarker) {
  const std::string ten_seconds =
      "  Duration: 00:00:10.00, start: 0.000000, bitrate: 5 kb/s\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Input #0, matroska,webm, from '/v/x Duration: 00:00:01.mkv':\n"
       "  Metadata:\n" +
           ten_seconds,
       "00:00:10"},
      {"  Metadata:\n    title           : Duration: 00:00:05\n" + ten_seconds,
       "00:00:10"},
      {"    comment         : Duration: 05:00:00\n" + ten_seconds, "00:00:10"},
      // Blanks and tabs before the marker, at the very start, after "\r".
      {"Duration: 00:01:02.00", "00:01:02"},
      {"x\r\n\t Duration: 00:01:03.00", "00:01:03"},
      // The first such line wins.
      {"  Duration: 00:01:04.00\n  Duration: 00:01:05.00", "00:01:04"},
      // Only the marker elsewhere: as if it stood at position 0.
      {"title: Duration: 00:00:05\n", "ration: "},
      {"x Duration: N/A, start: 0", "n: N/A, "},
  };
  for (const auto& [report, window] : cases)
    EXPECT_EQ(DurationWindow(report), window) << report;
}

// A tag's key is printed as it stands, line breaks and all: a key can set
// whole lines of its own, in FFmpeg's exact form of the duration line, among
// the container's tags (before FFmpeg's own line). The window comes from the
// last line of that form after the input's header. (Reports of FFmpeg 5.1;
// a value's line breaks are printed behind a ": " of their own.)
TEST(DurationWindow, ALineBreakInATagKeyForgesNoLength) {
  const std::string real =
      "  Duration: 00:01:40.00, start: 0.000000, bitrate: 281 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / "
      "0x31637661), yuv420p(progressive), 160x90, 25 fps, 25 tbr, 12800 tbn "
      "(default)\n"
      "At least one output file must be specified\n";
  const std::string header =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'f.mp4':\n"
      "  Metadata:\n"
      "    major_brand     : isom\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      // -metadata $'x\n  Duration: ...\n    y=val' (mp4, use_metadata_tags)
      {header +
           "    x\n"
           "  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s\n"
           "    y: val\n"
           "    encoder         : Lavf59.27.100\n" +
           real,
       "00:01:40"},
      // The key's last line, with the value behind it (flv, nut).
      {header +
           "    title           : x\n"
           "                    :   Duration: 00:00:30.00, start: 10.000000, "
           "bitrate: 1 kb/s\n"
           "    x\n"
           "  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s: val\n" +
           real,
       "00:01:40"},
      // Several forged lines, with Windows line ends.
      {"Input #0, flv, from 'k.flv':\r\n  Metadata:\r\n    x\r\n"
       "  Duration: 00:00:30.00, start: 10.000000, bitrate: 1 kb/s\r\n"
       "  Duration: 00:00:20.00, start: 10.000000, bitrate: N/A\r\n"
       "  Stream #0:0: Video: h264\r\n    a: b\r\n"
       "  Duration: 00:02:05.00, bitrate: 281 kb/s\r\n"
       "  Stream #0:0: Video: h264 (Constrained Baseline), yuv420p\r\n",
       "00:02:05"},
      // Hours beyond 99, no duration, a negative start: FFmpeg's forms.
      {header + "  Duration: 100:00:05.00, start: -0.021333, bitrate: 3 kb/s",
       "100:00:0"},
      {header + "  Duration: N/A, bitrate: N/A\n", "N/A, bit"},
      // Not in the exact form: the first line that begins with the marker.
      {header + "  Duration: 00:00:30.00 , start: 1.000000, bitrate: 1 kb/s\n"
                "  Duration: 00:00:40.00, start: 1.00000, bitrate: 1 kb/s\n"
                "  Duration: 00:00:50.00, start: 1.000000, bitrate: 1 kb/s x\n",
       "00:00:30"},
      // Before the input's header nothing counts.
      {"  Duration: 00:00:30.00, start: 0.000000, bitrate: 1 kb/s\n"
       "Input #0, avi, from 'a.avi':\n"
       "  Duration: 00:01:30.00, start: 0.000000, bitrate: 1 kb/s\n",
       "00:01:30"},
  };
  for (const auto& [report, window] : cases)
    EXPECT_EQ(DurationWindow(report), window) << report;
}

TEST(CorrectedBegin, MovesALateBeginToHalfTheLength) {
  // 400 seconds with 4 x 4 frames 20 seconds apart: the last start is 80.
  EXPECT_EQ(CorrectedBegin(80, 400, 4, 4), std::nullopt);
  EXPECT_EQ(CorrectedBegin(81, 400, 4, 4), 200);
  // Halves go to the even neighbour.
  EXPECT_EQ(CorrectedBegin(1000, 61, 1, 1), 30);
  EXPECT_EQ(CorrectedBegin(1000, 63, 1, 1), 32);
  EXPECT_EQ(CorrectedBegin(1000, 65, 1, 1), 32);
}

TEST(CorrectedBegin, CountsFramesBeyondThirtyTwoBits) {
  // 20 x 32767 x 32767 seconds of frames: far past any movie's end.
  EXPECT_EQ(CorrectedBegin(0, 3600, 32767, 32767), 1800);
  // With negative counts the frames end before they start: nothing to move.
  EXPECT_EQ(
      CorrectedBegin(std::numeric_limits<int32_t>::max(), 3600, -32768, 32767),
      std::nullopt);
}

TEST(SettingsProblem, NamesTheFirstRuleTheSettingsBreak) {
  const std::string sep(1, kPathSeparator);
  const std::string movie = sep + "m" + sep + "a.mp4";
  const TileSize fine{317, 180};
  struct Case {
    const char* label;
    int16_t columns, rows;
    std::string path;
    TileSize tile;
    std::optional<std::string> problem;
  };
  const std::string no_count =
      "the columns (-c) and the rows (-r) must both be given, and not 0";
  const Case cases[] = {
      {"all given", 4, 2, movie, fine, std::nullopt},
      {"no columns", 0, 2, movie, fine, no_count},
      {"no rows", 4, 0, movie, fine, no_count},
      {"no columns before no name", 0, 2, "", TileSize(), no_count},
      {"an empty path", 4, 2, "", fine, "no movie file name in the path "},
      {"a folder's path", 4, 2, sep + "m" + sep, fine,
       "no movie file name in the path " + sep + "m" + sep},
      {"no name before a small frame", 4, 2, "", TileSize{0, 0},
       "no movie file name in the path "},
      {"a frame 0 wide", 4, 2, movie, TileSize{0, 180},
       "a frame of the sheet would be 0x180 pixels; give a larger width (-w) "
       "or fewer columns (-c) or rows (-r)"},
      {"a frame of negative height", 4, 2, movie, TileSize{317, -3},
       "a frame of the sheet would be 317x-3 pixels; give a larger width "
       "(-w) or fewer columns (-c) or rows (-r)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SettingsProblem(c.columns, c.rows, c.path, MovieNamesOf(c.path),
                              c.tile),
              c.problem);
  }
}

TEST(TileSize, FillsTheWidthAndWidthOver1763888) {
  struct Row {
    int16_t count, tile_width, tile_height;
  };
  const Row rows[] = {{1, 1270, 720}, {2, 635, 360}, {3, 423, 240},
                      {4, 318, 180},  {5, 254, 144}, {6, 212, 120},
                      {8, 159, 90}};
  for (const Row& row : rows) {
    TileSize by_columns = TileSizeOf(1270, 1, row.count);
    TileSize by_rows = TileSizeOf(1270, row.count, 1);
    EXPECT_EQ(by_columns.width, row.tile_width) << row.count << " columns";
    EXPECT_EQ(by_rows.height, row.tile_height) << row.count << " rows";
  }
  // Negative counts give negative sizes, halves still to even.
  TileSize negative = TileSizeOf(1270, -3, -4);
  EXPECT_EQ(negative.width, -318);
  EXPECT_EQ(negative.height, -240);
  // 1.763888 itself, not 16:9: a 1920 sheet is 1089 high, not 1080.
  EXPECT_EQ(TileSizeOf(1920, 1, 1).height, 1089);
  EXPECT_EQ(TileSizeOf(1, 1, 2).width, 0);  // 0.5
  EXPECT_EQ(TileSizeOf(3, 1, 2).width, 2);  // 1.5
}

TEST(EncoderPath, IsTheBaseFolderAndThePlatformsProgramName) {
  if constexpr (kWindows)
    EXPECT_EQ(EncoderPath("C:\\Program Files\\quelmo"),
              "C:\\Program Files\\quelmo\\ffmpeg.exe");
  else
    EXPECT_EQ(EncoderPath("/opt/quel mo"), "/opt/quel mo/ffmpeg");
}

TEST(Commands, AreWrittenByteForByte) {
  const std::string encoder = "C:\\Program Files\\quelmo\\ffmpeg.exe";
  EXPECT_EQ(ProbeCommand(encoder, "D:\\Films\\My Film.mkv"),
            "\"C:\\Program Files\\quelmo\\ffmpeg.exe\" -i "
            "\"D:\\Films\\My Film.mkv\"");
  EXPECT_EQ(SheetCommand(encoder, 120, "D:\\Films\\My Film.mkv", {318, 240}, 4,
                         3, "D:\\Films\\My Film_s.jpg"),
            "\"C:\\Program Files\\quelmo\\ffmpeg.exe\" -ss 120 -i "
            "\"D:\\Films\\My Film.mkv\" -vf "
            "\"select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
            "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3\" -vframes 1 "
            "-vsync 0 -an \"D:\\Films\\My Film_s.jpg\"");
  EXPECT_EQ(SheetCommand("/opt/ffmpeg", -7, "/v/a.avi", {-318, -240}, -4, -3,
                         "/v/a_s.jpg"),
            "\"/opt/ffmpeg\" -ss -7 -i \"/v/a.avi\" -vf "
            "\"select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
            "yadif=0:-1:0,scale=-318:-240,setsar=1:1,tile=-4x-3\" -vframes 1 "
            "-vsync 0 -an \"/v/a_s.jpg\"");
}

TEST(Commands, KeepEveryNameInOneArgument) {
  // A POSIX file name may hold double quotes and end in a backslash; it must
  // not add options of its own to the encoder's command line.
  const std::string movie = "/v/a\" -y -f null \"b\\";
  const std::string sheet = "/v/a\" -y -f null \"b\\_s.jpg";
  const std::string encoder = "/opt/quel mo/ffmpeg";
  EXPECT_EQ(SplitCommandLine(ProbeCommand(encoder, movie)),
            (std::vector<std::string>{encoder, "-i", movie}));
  EXPECT_EQ(SplitCommandLine(
                SheetCommand(encoder, 120, movie, {318, 240}, 4, 3, sheet)),
            (std::vector<std::string>{
                encoder, "-ss", "120", "-i", movie, "-vf",
                "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
                "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3",
                "-vframes", "1", "-vsync", "0", "-an", sheet}));
  EXPECT_EQ(ProgramOfCommandLine(ProbeCommand(encoder, movie)), encoder);
}

TEST(Commands, ARelativePathThatStartsWithADashIsNoOption) {
  const std::string dot = std::string(".") + kPathSeparator;
  const std::string encoder = "/opt/ffmpeg";
  EXPECT_EQ(SplitCommandLine(ProbeCommand(encoder, "-y.mkv")),
            (std::vector<std::string>{encoder, "-i", dot + "-y.mkv"}));
  std::vector<std::string> arguments = SplitCommandLine(
      SheetCommand(encoder, 0, "-y.mkv", {318, 240}, 4, 3, "-y_s.jpg"));
  ASSERT_GE(arguments.size(), 5u);
  EXPECT_EQ(arguments[4], dot + "-y.mkv");
  EXPECT_EQ(arguments.back(), dot + "-y_s.jpg");
  // Other relative paths go as they are.
  EXPECT_EQ(SplitCommandLine(ProbeCommand(encoder, "a-y.mkv")).back(),
            "a-y.mkv");
}

TEST(Commands, APercentSignInTheSheetsNameIsNoFramePattern) {
  std::vector<std::string> arguments = SplitCommandLine(SheetCommand(
      "/opt/ffmpeg", 0, "/v/x%d.avi", {318, 240}, 4, 3, "/v/x%d_s.jpg"));
  ASSERT_GE(arguments.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
            (std::vector<std::string>{"-update", "1", "/v/x%d_s.jpg"}));
}

TEST(IsRunFolderName, IsThePrefixAndSixLettersOrDigits) {
  for (const char* name :
       {".quelmo-bnVT2D", ".quelmo-000001", ".quelmo-ZZZZZZ", ".quelmo-a1b2c3"})
    EXPECT_TRUE(IsRunFolderName(name)) << name;
  for (const char* name :
       {".quelmo-", ".quelmo-bnVT2", ".quelmo-bnVT2D7", ".quelmo-bnVT-D",
        ".quelmo-bnVT2D/", "quelmo-bnVT2D", ".Quelmo-bnVT2D", "x.quelmo-bnVT2D",
        ".quelmo-bnVT\xC3\xA9", ".quelmo-bn T2D", ""})
    EXPECT_FALSE(IsRunFolderName(name)) << name;
}

TEST(IsReservedDeviceName, TakesTheNameBeforeTheFirstDotInAnyCase) {
  for (const char* name :
       {"CON",         "CON.mp4",      "con.mkv",         "Nul.avi",
        "PRN.tar.gz",  "AUX",          "COM1.avi",        "com9.mp4",
        "LPT1",        "lpt5.m2ts",    "CON .mp4",        "NUL  .avi",
        "CON.",        "CON ",         "COM\xC2\xB9.mp4", "lpt\xC2\xB3.avi",
        "COM\xC2\xB2", "CONIN$",       "CONIN$.mp4",      "conin$.mkv",
        "Conout$.avi", "CONOUT$ .mp4", "conout$",         "CONIN$.part.mp4"})
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
  for (const char* name : {"CONSOLE.mp4", "CON1.mp4",        "COM0.mp4",
                           "LPT0.avi",    "COM10.mp4",       "COM.mp4",
                           "LPT.avi",     "xCON.mp4",        "CON-cut.mp4",
                           " CON.mp4",    "COM\xC2\xB4.mp4", "COM\xC2\xB9x.mp4",
                           "NULL.avi",    "AU.avi",          "",
                           ".mp4",        "CON_s.jpg",       "CONIN.mp4",
                           "CONOUT.mp4",  "CONIN$1.mp4",     "CONERR$.mp4",
                           "xCONIN$.mp4", "CON$.mp4",        "CONOUT$$.avi"})
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
}

// FFmpeg's report tells a turned movie's turn but not whether its matrix
// mirrors the frames as well, which some builds' sheet command shows
// mirrored (5.1) and others not (4.1): only an unturned movie qualifies.
TEST(TurnFallback, OnlyAnUnturnedMovieQualifies) {
  EXPECT_EQ(TurnFallback(0), "");
  for (int rotation : {90, 180, 270, 45})
    EXPECT_EQ(TurnFallback(rotation),
              "the movie is turned, and FFmpeg's report does not tell "
              "whether it is mirrored as well")
        << rotation;
}

}  // namespace
}  // namespace quelmo
