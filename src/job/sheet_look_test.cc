// The opt-in sheet look's rules: step, tile shape, words, filters.
#include "job/sheet_look.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"

namespace quelmo {
namespace {

// Pins the order in which the step is decided: --every first, then --spread, then the standard 20.
// The begin is taken off before dividing, so (3600 - 120) / 12 = 290, and 3599 / 12 = 299.9 is cut
// to 299. 60 s over 100 tiles would give 0, a begin of 700 in a movie of 600 s a negative step,
// and a negative tile count makes no sense; these three must come out as 1.
TEST(StepSeconds, SpreadsTheTilesOverWhatIsLeftAfterTheBegin) {
  struct Case {
    bool spread;
    int every;
    int32_t length, begin;
    int64_t tiles;
    int32_t step;
  };
  const std::vector<Case> cases = {
      {false, 0, 3600, 0, 12, 20},   // the standard step
      {false, 30, 3600, 0, 12, 30},  // --every
      {true, 30, 3600, 0, 12, 30},   // --every wins over --spread
      {true, 0, 3600, 0, 12, 300},   // last tile at 3300, not the end
      {true, 0, 3600, 120, 12, 290},
      {true, 0, 3599, 0, 12, 299},  // rounded down: the last stays inside
      {true, 0, 180, 0, 12, 15},
      {true, 0, 60, 0, 100, 1},    // at least a second
      {true, 0, 600, 700, 12, 1},  // begin past the end
      {true, 0, 600, 0, -4, 1},    // negative counts
  };
  for (const Case& c : cases) {
    SheetLook look;
    look.spread = c.spread;
    look.every = c.every;
    EXPECT_EQ(StepSeconds(look, c.length, c.begin, c.tiles), c.step)
        << c.length << " " << c.begin << " " << c.tiles;
  }
}

TEST(CorrectedBeginForStep, IsTheStandardCorrectionWithAnotherStep) {
  // The standard one: length 400, 16 tiles of 20 s: 80 stays, 81 moves.
  EXPECT_EQ(CorrectedBeginForStep(80, 400, 16, 20), std::nullopt);
  // The latest begin that stays is 400 - 16 x 20 = 80, itself included. One second more moves the
  // begin to half the length, not back to 80.
  EXPECT_EQ(CorrectedBeginForStep(81, 400, 16, 20), 200);
  // Half the step moves the limit to 400 - 16 x 10 = 240, while the corrected begin stays at 200,
  // since it depends on the length alone.
  EXPECT_EQ(CorrectedBeginForStep(240, 400, 16, 10), std::nullopt);
  EXPECT_EQ(CorrectedBeginForStep(241, 400, 16, 10), 200);
  // 100 tiles of 1 s do not fit in 61 s: the limit is -39, so even a begin of 0 is corrected. Half
  // of 61 is 30.5, and halves go to the even number, 30.
  EXPECT_EQ(CorrectedBeginForStep(0, 61, 100, 1), 30);
  // With the standard step the two functions must agree on both sides of the limit, for a negative
  // begin and for one past the end. The 4 x 4 on the right are the 16 tiles on the left.
  for (int32_t begin : {-100, 0, 80, 81, 1000})
    EXPECT_EQ(CorrectedBeginForStep(begin, 400, 16, 20),
              CorrectedBegin(begin, 400, 4, 4));
}

// Video stream lines as FFmpeg 5.1 (Debian) and 4.1 (the Windows tests')
// print them.
constexpr char kAnamorphic51[] =
    "  configuration: --prefix=/usr --enable-libzimg --enable-libx264\n"
    "Input #0, matroska,webm, from 'a.mkv':\n"
    "  Duration: 00:00:01.00, start: 0.000000, bitrate: 1053 kb/s\n"
    "  Stream #0:0: Video: mpeg2video (Main), yuv420p(tv, progressive), "
    "720x576 [SAR 64:45 DAR 16:9], 25 fps, 25 tbr, 1k tbn\n";
// A report with traps for the reader: lines ending in CR LF, an id in brackets after the stream
// number, a profile with colons and blanks in its name, and a codec tag 0x31637661 that looks like
// digits, x, digits and stands before the real size 320x240. There is no configuration line, so
// zscale must read as missing.
constexpr char kSquare51[] =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'b.mp4':\n"
    "  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive) (avc1 / "
    "0x31637661), yuv444p(progressive), 320x240 [SAR 1:1 DAR 4:3], 61 kb/s, "
    "25 fps, 25 tbr, 12800 tbn (default)\r\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 "
    "Hz, mono, fltp, 70 kb/s (default)\r\n";
// The HDR case: the transfer smpte2084 stands last in the colour triple inside the pixel format's
// brackets. The pixel format must be read without that bracket, as yuv420p10le.
constexpr char kHdr41[] =
    "  configuration: --enable-gpl --enable-version3 --enable-libzimg\n"
    "Input #0, matroska,webm, from 'h.mkv':\n"
    "  Duration: 00:01:10.00, start: 0.000000, bitrate: 2230 kb/s\n"
    "    Stream #0:0(eng): Video: hevc (Main 10), yuv420p10le(tv, "
    "bt2020nc/bt2020/smpte2084), 1920x1080 [SAR 1:1 DAR 16:9], 23.98 fps, "
    "23.98 tbr, 1k tbn, 23.98 tbc (default)\n"
    "    Stream #0:1(eng): Audio: eac3, 48000 Hz, 5.1(side), fltp, 640 kb/s\n";
// No SAR or DAR is printed here, so the aspect has to come from the coded size, 640x360. This
// codec tag also looks like a size and comes before the true one.
constexpr char kNoAspect[] =
    "Input #0, avi, from 'r.avi':\n"
    "  Duration: 00:01:10.00, start: 0.000000, bitrate: 69120 kb/s\n"
    "    Stream #0:0: Video: rawvideo (I420 / 0x30323449), yuv420p, 640x360, "
    "25 fps, 25 tbr, 25 tbn\n";

// Each report checks what the others lack. What a report does not give must stay at its empty
// value: no audio stream leaves audio_codec empty, no DAR leaves dar_num 0. LookTileSize and
// HeaderLines rely on that to tell a missing field from a real one.
TEST(ReadStreamFacts, ReadsSizeAspectRateCodecsAndTransfer) {
  StreamFacts a = ReadStreamFacts(kAnamorphic51);
  EXPECT_EQ(a.width, 720);
  EXPECT_EQ(a.height, 576);
  EXPECT_EQ(a.dar_num, 16);
  EXPECT_EQ(a.dar_den, 9);
  EXPECT_EQ(a.fps, "25");
  EXPECT_EQ(a.video_codec, "mpeg2video");
  EXPECT_EQ(a.audio_codec, "");
  EXPECT_FALSE(a.hdr);
  EXPECT_TRUE(a.has_zscale);

  // The CR at the line ends must not get into the values read, and the audio codec has to come
  // from the second stream line.
  StreamFacts b = ReadStreamFacts(kSquare51);
  EXPECT_EQ(b.width, 320);
  EXPECT_EQ(b.height, 240);
  EXPECT_EQ(b.dar_num, 4);
  EXPECT_EQ(b.video_codec, "h264");
  EXPECT_EQ(b.audio_codec, "aac");
  EXPECT_FALSE(b.has_zscale);

  EXPECT_EQ(b.pixel_format, "yuv444p");

  StreamFacts h = ReadStreamFacts(kHdr41);
  EXPECT_EQ(h.pixel_format, "yuv420p10le");
  EXPECT_TRUE(h.hdr);
  EXPECT_EQ(h.fps, "23.98");
  EXPECT_EQ(h.width, 1920);
  EXPECT_EQ(h.audio_codec, "eac3");

  StreamFacts n = ReadStreamFacts(kNoAspect);
  EXPECT_EQ(n.width, 640);
  EXPECT_EQ(n.height, 360);
  EXPECT_EQ(n.dar_num, 0);
}

// An aspect no movie has keeps the standard tile.
TEST(LookTileSize, KeepsTheStandardTileForAnAspectBeyondAMovies) {
  // Without keep_aspect each row would give 240 and the heights below would prove nothing.
  SheetLook keep;
  keep.keep_aspect = true;
  const TileSize standard{318, 240};
  struct Case {
    int width, height;
    int64_t dar_num, dar_den;
    int16_t tile_height;
    bool movie_aspect;
  };
  // A display aspect outranks the coded size: 2560x1440 marked 400:100 gives 318 / 4 = 79.5,
  // rounded to 80, where its size alone would give 179. A 0:0 aspect falls back to the size, so
  // 1920x400 gives 318 x 400 / 1920 = 66.25, hence 66. The bound itself is allowed: 1:5 gives 318
  // x 5 = 1590, while 1:6 keeps 240.
  for (const Case& c : std::vector<Case>{
           {12345, 67, 1, 20, 240, false},  // an upright strip
           {12345, 67, 0, 0, 240, false},   // a flat one, by its size
           {720, 1280, 9, 16, 565, true},   // a phone's upright movie
           {1920, 1080, 0, 0, 179, true},
           {1920, 400, 0, 0, 66, true},       // 4.8:1, the widest screens'
           {640, 480, 1, 6, 240, false},      // beyond 1:5
           {640, 480, 1, 5, 1590, true},      // 1:5 exactly
           {2560, 1440, 400, 100, 80, true},  // 4:1
           {2560, 1440, 6, 1, 240, false},    // beyond 5:1
       }) {
    StreamFacts facts;
    facts.width = c.width;
    facts.height = c.height;
    facts.dar_num = c.dar_num;
    facts.dar_den = c.dar_den;
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(LookTileSize(keep, facts, standard).height, c.tile_height);
    // The two functions must agree: where this is false, the tile above is the standard one. A
    // caller can therefore use it to tell that the aspect was set aside.
    EXPECT_EQ(IsMovieAspect(facts), c.movie_aspect);
  }
}

TEST(LookTileSize, KeepsTheDisplayAspectAtTheTileWidth) {
  SheetLook keep;
  keep.keep_aspect = true;
  const TileSize standard{318, 240};
  struct Case {
    const char* report;
    int16_t height;
  };
  // The 720x576 frame is 5:4 as stored; only its display aspect of 16:9 gives 318 x 9 / 16 =
  // 178.9, so 179. For 4:3 the height is exactly 238.5, and the half goes to the even 238. An
  // empty report has no size to work from and keeps the standard tile.
  for (const Case& c : std::vector<Case>{{kAnamorphic51, 179},  // 16:9
                                         {kSquare51, 238},      // 4:3
                                         {kNoAspect, 179},      // 640x360
                                         {"", 240}}) {
    TileSize tile = LookTileSize(keep, ReadStreamFacts(c.report), standard);
    EXPECT_EQ(tile.width, 318);
    EXPECT_EQ(tile.height, c.height) << c.report;
  }
  EXPECT_EQ(LookTileSize(SheetLook(), ReadStreamFacts(kAnamorphic51), standard)
                .height,
            240);
}

// Hours are neither padded nor left out in TimeText, while ShortTimeText drops them below 3600 s
// and takes the long form from exactly 3600 on.
TEST(TimeText, HoursMinutesSeconds) {
  EXPECT_EQ(TimeText(0), "0:00:00");
  EXPECT_EQ(TimeText(130), "0:02:10");
  EXPECT_EQ(TimeText(3599), "0:59:59");
  EXPECT_EQ(TimeText(36000 + 61), "10:01:01");
  EXPECT_EQ(ShortTimeText(130), "2:10");
  EXPECT_EQ(ShortTimeText(3600), "1:00:00");
}

TEST(ShortSheetEnd, TheLengthUnlessTheMovieEndsBeforeTheNextFrame) {
  // The last frame plus one step decides: 170 + 20 = 190 lies past 180, so the length is the end.
  // 130.4 + 20 = 150.4 is well inside 400, so the movie stopped early and the frame's own time
  // counts.
  EXPECT_EQ(ShortSheetEnd(170, 20, 180), 180);    // next frame past the end
  EXPECT_EQ(ShortSheetEnd(130.4, 20, 400), 130);  // cut short: truncated
}

TEST(ReadPrintedTimes, ReadsThePtsTimeOfEachFrame) {
  // Only pts_time is wanted, not the pts beside it. The print may end its lines with CR LF, has
  // key=value lines between the frames, and may stop after a frame line that no such line follows.
  const std::string print =
      "frame:0    pts:0       pts_time:0\nquelmo=1\n"
      "frame:1    pts:20000   pts_time:20\r\nquelmo=1\n"
      "frame:2    pts:40040   pts_time:40.04\n";
  EXPECT_EQ(ReadPrintedTimes(print), (std::vector<double>{0, 20, 40.04}));
}

TEST(FilterValue, EscapesForTheOptionAndTheGraph) {
  // The expected texts are doubled once more by C++. A colon really becomes three backslashes and
  // a colon: the option's level makes it \:, then the graph's level escapes both of those
  // characters. A lone backslash becomes two and then four.
  EXPECT_EQ(FilterValue("abc"), "abc");
  EXPECT_EQ(FilterValue("a:b"), "a\\\\\\:b");
  EXPECT_EQ(FilterValue("'"), "\\\\\\'");
  EXPECT_EQ(FilterValue(","), "\\\\\\,");
  EXPECT_EQ(FilterValue("\\"), "\\\\\\\\");
}

// One level of FFmpeg's reading of a filter text: whitespace before and
// after the value is dropped unless escaped, and a backslash takes the
// character after it as it is.
std::string OneLevelRead(const std::string& text) {
  std::string out;
  // A text of blanks alone gives npos here, so the loop never runs and the result is empty.
  size_t i = text.find_first_not_of(" \n\t\r");
  size_t kept = 0;  // out's length up to its last escaped or non-blank
  for (; i != std::string::npos && i < text.size(); ++i) {
    // An escaped character counts as kept even when it is a blank, which is how a blank at either
    // end survives. A backslash at the very end has nothing to escape and is taken as it stands by
    // the other branch.
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
      kept = out.size();
    } else {
      // Blanks are added at once but kept moves only at a non-blank, so blanks inside the text
      // stay and those at its end are cut by the substr below.
      out += text[i];
      if (std::string(" \n\t\r").find(text[i]) == std::string::npos)
        kept = out.size();
    }
  }
  return out.substr(0, kept);
}

// Reads twice because the graph and the option's parser each remove one level; a blank at an end
// escaped for only one of them would be lost at the other. OneLevelRead gives quotes and
// separators no meaning, so their exact escapes are pinned in the test above.
TEST(FilterValue, ArrivesAsWrittenThroughBothLevels) {
  for (const char* text :
       {"abc", "  two blanks before", "a blank after ", "\tand a tab",
        "it's 50%: [a,b;c]=d\\e", " ", "a  b"})
    EXPECT_EQ(OneLevelRead(OneLevelRead(FilterValue(text))), text) << text;
}

TEST(HeaderLines, TheNameKeepsItsBlanksAndShowsWhatIsNoText) {
  const StreamFacts facts;
  // Replacement goes character by character: CR LF becomes two blanks, not one. Bytes that are no
  // UTF-8 get one mark each, so a three-byte character cut after two bytes, and the overlong pair
  // C0 AF, both show two marks. Valid characters of two or four bytes pass unchanged.
  const struct {
    const char* name;
    const char* drawn;
  } cases[] = {
      {"  lead.mkv", "  lead.mkv"},
      {"plain \xC3\xA9t\xC3\xA9.mkv", "plain \xC3\xA9t\xC3\xA9.mkv"},
      {"a\nb.mkv", "a b.mkv"},
      {"a\r\nb.mkv", "a  b.mkv"},
      {"a\fb\vc.mkv", "a b c.mkv"},
      {"bad\xFF.mkv", "bad\xEF\xBF\xBD.mkv"},
      {"cut\xE2\x82.mkv", "cut\xEF\xBF\xBD\xEF\xBF\xBD.mkv"},
      {"long\xC0\xAF.mkv", "long\xEF\xBF\xBD\xEF\xBF\xBD.mkv"},
      {"\xF0\x9F\x8E\xAC film.mkv", "\xF0\x9F\x8E\xAC film.mkv"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = HeaderLines(c.name, 0, 60, facts);
    // The count stays at kHeaderLines even with no facts at all, since empty lines are kept. The
    // assert also guards lines[0] below.
    ASSERT_EQ(lines.size(), kHeaderLines);
    EXPECT_EQ(lines[0], c.drawn) << c.name;
  }
}

TEST(SheetPixelsOf, TilesGapsAndTheHeaderBand) {
  SheetLook look;
  const TileSize tile{160, 91};
  EXPECT_EQ(SheetPixelsOf(look, tile, 2, 2).width, 320);
  EXPECT_EQ(SheetPixelsOf(look, tile, 2, 2).height, 182);
  look.gap = 8;  // around and between
  // Two tiles in a row have three gaps: left, between and right.
  EXPECT_EQ(SheetPixelsOf(look, tile, 2, 2).width, 2 * 160 + 3 * 8);
  EXPECT_EQ(SheetPixelsOf(look, tile, 2, 2).height, 2 * 91 + 3 * 8);
  look.gap = 0;
  // Even sides, a band of three lines, 50 rows at the times' 10 points.
  look.header = true;
  // The header makes both sides even, 161 to 162 and 91 to 92; the band is then added to the
  // rounded height.
  EXPECT_EQ(SheetPixelsOf(look, {161, 91}, 1, 1).width, 162);
  EXPECT_EQ(SheetPixelsOf(look, {161, 91}, 1, 1).height, 92 + 50);
  // The band grows with the tile's height, as the times do: a point a ninth
  // of it.
  EXPECT_EQ(SheetPixelsOf(look, {1400, 100}, 1, 1).height, 100 + 54);
  // The tile's height alone sets the type size: 900 / 9 = 100 points here, against 11 for the
  // 1400x100 tile above, however wide that one is.
  EXPECT_EQ(SheetPixelsOf(look, {160, 900}, 1, 1).height, 900 + 490);
}

TEST(SheetSizeProblem, NamesTheSizeTheLimitsAndTheWidestWidthThatFits) {
  const SheetLook standard;
  const RunSettings usual{4, 3, 0, 1270};
  EXPECT_EQ(SheetSizeProblem(standard, SheetFormat::kJpg, usual, nullptr),
            std::nullopt);
  const RunSettings widest{4, 3, 0, 32767};
  // The sheet is wider than -w because tiles are whole pixels: 32767 / 4 = 8191.75 becomes 8192,
  // and four of them 32768. The same rounding sets the advice: 16381 / 4 gives tiles of 4095 and a
  // sheet of 16380, while 16382 / 4 = 4095.5 goes to 4096 and a sheet of 16384, one over WebP's
  // side.
  EXPECT_EQ(SheetSizeProblem(standard, SheetFormat::kWebp, widest, nullptr),
            "the sheet would be 32768x18576 pixels, more than FFmpeg writes "
            "as WebP (16383 pixels a side, and (width + 128) x (height + 128) "
            "below 268435455); give a width (-w) of 16381 or less");
  // PNG's message names no limit on a side, only the one on the area, so a wider -w is offered
  // than for WebP.
  EXPECT_EQ(SheetSizeProblem(standard, SheetFormat::kPng, widest, nullptr),
            "the sheet would be 32768x18576 pixels, more than FFmpeg writes "
            "as PNG ((width + 128) x (height + 128) below 268435455); give a "
            "width (-w) of 21582 or less");
  // The gaps and the band count too.
  SheetLook framed;
  // Four columns have five gaps, 500 pixels more in width; three rows have four, 400 more in
  // height.
  framed.gap = 100;
  framed.header = true;
  EXPECT_NE(
      SheetSizeProblem(framed, SheetFormat::kJpg, {4, 3, 0, 21582}, nullptr),
      std::nullopt);
  // No width makes 17000 columns of a pixel or more fit WebP's side.
  EXPECT_EQ(SheetSizeProblem(standard, SheetFormat::kWebp, {17000, 1, 0, 32767},
                             nullptr),
            "the sheet would be 34000x18577 pixels, more than FFmpeg writes "
            "as WebP (16383 pixels a side, and (width + 128) x (height + 128) "
            "below 268435455); give fewer columns (-c) or rows (-r)");
  // --keep-aspect's tile comes from the movie.
  SheetLook keep;
  // The tile is 16000 / 4 = 4000 wide and 4000 x 1600 / 900 = 7111 high, three rows making 21333.
  keep.keep_aspect = true;
  StreamFacts portrait;
  portrait.width = 900;
  portrait.height = 1600;
  const RunSettings wide{4, 3, 0, 16000};
  // Before the probe there are no facts, so the standard tile is measured and the same settings
  // pass. A caller has to ask again once the movie is known.
  EXPECT_EQ(SheetSizeProblem(keep, SheetFormat::kJpg, wide, nullptr),
            std::nullopt);
  // At 14074 the tile is 3518x6254 and the sheet 14072x18762; with the width taken as 14080, 14208
  // x 18890 = 268389120 still fits. At 14075 the tile grows to 3519x6256, and 14208 x 18896 =
  // 268474368 is over.
  EXPECT_EQ(SheetSizeProblem(keep, SheetFormat::kJpg, wide, &portrait),
            "the sheet would be 16000x21333 pixels, more than FFmpeg writes "
            "as JPEG (65500 pixels a side, and (width + 128) x (height + 128) "
            "below 268435455, the width rounded up to 64); give a width (-w) "
            "of 14074 or less");
}

TEST(LookSheetCommand, AStandardLookIsTheSheetCommand) {
  // A default MovieLook must give the very same command, character for character, so that a user
  // who sets no look option gets the standard sheet.
  MovieLook look;
  EXPECT_EQ(LookSheetCommand("/q/ffmpeg", 120, "/v/a b.mkv", {318, 240}, 4, 3,
                             "/v/a b_s.jpg", look, ""),
            SheetCommand("/q/ffmpeg", 120, "/v/a b.mkv", {318, 240}, 4, 3,
                         "/v/a b_s.jpg"));
}

TEST(LookSheetCommand, TakesTheStepAndTheLook) {
  MovieLook look;
  look.step = 300;
  look.look.gap = 4;
  look.look.background = "0x202020";
  // One gap value has to reach both margin (around) and padding (between). The comma in the select
  // expression stays escaped, or the graph would read it as the end of the filter.
  const std::string command = LookSheetCommand(
      "/q/ffmpeg", 0, "/v/a.mkv", {318, 179}, 4, 3, "/v/a_s.jpg", look, "");
  EXPECT_NE(command.find("gte(t-prev_selected_t\\,300)"), std::string::npos)
      << command;
  EXPECT_NE(command.find("scale=318:179,setsar=1:1,tile=4x3:margin=4:"
                         "padding=4:color=0x202020"),
            std::string::npos)
      << command;
}

// h:mm:ss of t + begin, as the sheet command's drawtext works it out in
// doubles from the frame's time after the seek.
TEST(DrawnTime, IsTheWholeSecondOfTheTimeAfterTheSeekPlusTheSeek) {
  // The sum is cut to whole seconds, never rounded: 59.96 + 3540 = 3599.96 is still 0:59:59, and
  // 1.9999999 is 0:00:01. The fraction is added before the cut, so 20.02 + 3580 crosses into the
  // next hour.
  struct Case {
    double t;
    int32_t begin;
    const char* drawn;
  } cases[] = {{0, 0, "0:00:00"},          {0.04, 60, "0:01:00"},
               {59.96, 3540, "0:59:59"},   {1.9999999, 0, "0:00:01"},
               {20.02, 3580, "1:00:00"},   {1000.5, 36000, "10:16:40"},
               {4.0 + 1e-9, 55, "0:00:59"}};
  for (const Case& c : cases)
    EXPECT_EQ(DrawnTime(c.t, c.begin), c.drawn) << c.t << " + " << c.begin;
}

// The fast runs' frames carry their time in a mark: the time drawn is the
// mark's text, in the very drawtext of the sheet command's time.
TEST(LookFilters, TheTimeFromAMarkIsDrawnAsTheFramesTime) {
  MovieLook look;
  look.look.timestamps = true;
  look.font = "/f/DejaVuSans.ttf";
  const std::string from_frame = LookFilters(look, {318, 179}, 4, 3, 60, "");
  const std::string from_mark =
      LookFilters(look, {318, 179}, 4, 3, kTimeFromMark, "");
  const std::string text = ":text=" + FilterValue("%{metadata:quelmo_time}");
  ASSERT_NE(from_mark.find(text), std::string::npos) << from_mark;
  // Cuts the time text out of the first filter string and puts the mark's text in its place; the
  // rest must match exactly. This relies on fontsize being the option right after text in
  // drawtext.
  const size_t drawn = from_frame.find(":text=");
  ASSERT_NE(drawn, std::string::npos);
  const size_t after = from_frame.find(":fontsize=", drawn);
  EXPECT_EQ(from_mark,
            from_frame.substr(0, drawn) + text + from_frame.substr(after));
  // A begin of -1 drops the time even though timestamps are on.
  EXPECT_EQ(LookFilters(look, {318, 179}, 4, 3, -1, "").find("drawtext"),
            std::string::npos);
}

// The parts the decoders and the tiling run take are LookFilters' own.
TEST(LookFilterParts, AreTheLookFiltersAroundTheScale) {
  MovieLook look;
  look.look.timestamps = true;
  look.look.gap = 6;
  look.look.background = "0x404040";
  look.header = {"a.mkv", "1.0 MB", ""};
  for (int32_t begin : {60, kTimeFromMark, -1}) {
    SCOPED_TRACE(begin);
    const LookParts parts = LookFilterParts(look, {318, 179}, 4, 3, begin);
    // parts.tile brings its own leading comma and may be empty, so it is joined directly;
    // parts.sheet has none and needs one. The equality holds with tonemap off, as here, because
    // the parts carry no tone mapping.
    EXPECT_EQ(LookFilters(look, {318, 179}, 4, 3, begin, ""),
              "yadif=0:-1:0,scale=318:179,setsar=1:1" + parts.tile + "," +
                  parts.sheet);
    EXPECT_EQ(parts.tile.empty(), begin == -1);
    // The band is padded on after tiling, so one header spans the whole sheet. Its third line is
    // empty here, and the band is made all the same.
    EXPECT_TRUE(parts.sheet.starts_with(
        "tile=4x3:margin=6:padding=6:color=0x404040,pad="))
        << parts.sheet;
  }
}

TEST(FrameChoice, SkipBlankTakesEachStepsFirstFrameNotUniformOrElseItsLast) {
  MovieLook movie;
  movie.step = 20;
  // The + serves as "or": the first frame has no earlier selected one, its prev_selected_t is NaN,
  // and without the isnan test no frame would ever be chosen.
  EXPECT_EQ(FrameChoice(movie),
            "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20)");
  movie.look.skip_blank = true;
  movie.frame_seconds = 0.04;
  // Variable 0 holds the first step still to be filled and starts at 0. At t = 45 the step is
  // floor(2.251) = 2; if 0 to 2 are open the frame passes and 3 is stored, and that non-zero value
  // is also what makes select keep it. The 0.001 lets a frame a hair before a step's start count
  // as in it: 19.99 / 20 + 0.001 = 1.0005.
  const std::string step_first =
      "select=if(gte(floor(t/20+0.001)\\,ld(0))\\,st(0\\,floor(t/"
      "20+0.001)+1))";
  // Not blank: something lighter than black, something darker than
  // white, more than one value.
  EXPECT_EQ(FrameChoice(movie),
            "signalstats,split[frames][lasts];[frames]"
            "metadata=mode=select:key=lavfi.signalstats.YMAX:value=32:"
            "function=greater,"
            "metadata=mode=select:key=lavfi.signalstats.YMIN:value=224:"
            "function=less,entropy,"
            "metadata=mode=select:key=lavfi.entropy.normalized_entropy.normal."
            "Y:value=0.000001:function=greater," +
                step_first +
                "[lit];[lasts]"
                "select=if(gte(floor(t/20+0.001)\\,ld(0))*gte(t+0.06\\,(floor("
                "t/20+0.001)+1)*20)\\,st(0\\,floor(t/20+0.001)+1))"
                "[last];[lit][last]interleave," +
                step_first);
  // Luma of 10 bits: the same bounds on its scale, measured in the movie's
  // own format.
  movie.pixel_format = "yuv420p10le";
  // Two more bits multiply the bounds by four: 32 becomes 128 and 224 becomes 896. The format
  // filter must come first, so that signalstats measures on the scale these bounds are written
  // for.
  const std::string deep = FrameChoice(movie);
  EXPECT_TRUE(deep.starts_with("format=yuv420p10le,signalstats,split")) << deep;
  EXPECT_NE(deep.find("YMAX:value=128:function=greater,"), std::string::npos);
  EXPECT_NE(deep.find("YMIN:value=896:function=less,"), std::string::npos);
  movie.pixel_format = "yuvj420p";
  EXPECT_TRUE(FrameChoice(movie).starts_with("signalstats,split"));
  movie.pixel_format.clear();
  // The last frame is the one within one and a half frames of the end.
  movie.step = 7;
  // One and a half frames are 1.5 / 29.97 = 0.0500501. A margin of one frame would hang on an
  // exact equality of doubles; two could let in the frame before the last.
  movie.frame_seconds = 1 / 29.97;
  EXPECT_NE(
      FrameChoice(movie).find("gte(t+0.0500501\\,(floor(t/7+0.001)+1)*7)"),
      std::string::npos)
      << FrameChoice(movie);
}

TEST(LumaBits, IsThePixelFormatsDepthOr8) {
  struct Case {
    const char* format;
    int bits;
  };
  // Digits in a name are not always a luma depth: nv12 is 8 bits deep, and rgb48le has no luma and
  // falls back to 8, as an empty name does.
  for (const Case& c : std::vector<Case>{{"yuv420p", 8},
                                         {"yuvj420p", 8},
                                         {"nv12", 8},
                                         {"gray", 8},
                                         {"yuv420p10le", 10},
                                         {"yuv422p10be", 10},
                                         {"p010le", 10},
                                         {"yuv444p12le", 12},
                                         {"gray16le", 16},
                                         {"yuv420p9le", 9},
                                         {"rgb48le", 8},
                                         {"", 8}})
    EXPECT_EQ(LumaBits(c.format), c.bits) << c.format;
}

TEST(FrameSeconds, IsOneOverTheRateOrAFrameAt25) {
  // A rate of 0 must take the same way as a missing one, or the division would give infinity and
  // spoil the margin FrameChoice builds from it.
  EXPECT_DOUBLE_EQ(FrameSeconds("25"), 0.04);
  EXPECT_DOUBLE_EQ(FrameSeconds("1"), 1);
  EXPECT_NEAR(FrameSeconds("29.97"), 1 / 29.97, 1e-12);
  EXPECT_DOUBLE_EQ(FrameSeconds(""), 0.04);
  EXPECT_DOUBLE_EQ(FrameSeconds("0"), 0.04);
}

// Times count from the seek, so begin is added to both sides of the report. Tile 2 came 0.5 s
// late, less than its 1 s frame, and is not named. In the 25 fps case 20.04 - 20 comes out just
// under 0.04 in doubles, yet tile 2 must still count as moved.
TEST(MovedFrames, NamesTheTilesAFrameOrMoreAfterTheirPlannedTime) {
  // Begin 100, 20 s a step, 1 fps: tile 1 moved 5 s, tile 3 stayed, tile 4
  // came from the next step; times past the tiles are not tiles.
  const std::vector<MovedFrame> moved =
      MovedFrames({5, 20.5, 40, 80, 100}, 100, 20, 1, 4);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].tile, 1);
  EXPECT_DOUBLE_EQ(moved[0].from, 100);
  EXPECT_DOUBLE_EQ(moved[0].to, 105);
  // Tile 4 was planned at 100 + 3 x 20 = 160, and its frame lies at 100 + 80 = 180.
  EXPECT_EQ(moved[1].tile, 4);
  EXPECT_DOUBLE_EQ(moved[1].from, 160);
  EXPECT_DOUBLE_EQ(moved[1].to, 180);
  // At 25 fps one frame later is moved, less than a frame is not.
  EXPECT_EQ(MovedFrames({0.039, 20.04}, 0, 20, 0.04, 2).size(), 1u);
  // Tiles without a time are passed over: a sheet that came out short, or empty, reports no moves
  // for them.
  EXPECT_TRUE(MovedFrames({}, 0, 20, 0.04, 4).empty());
}

// Hundredths keep their leading zero. 3601.04 is stored slightly low as a double, so cutting its
// digits instead of rounding could show .03.
TEST(MovedFrameLine, GivesBothTimesToTheHundredth) {
  EXPECT_EQ(MovedFrameLine({1, 100, 105}),
            "......Frame 1 moved from 0:01:40.00 to 0:01:45.00");
  EXPECT_EQ(MovedFrameLine({12, 3600, 3601.04}),
            "......Frame 12 moved from 1:00:00.00 to 1:00:01.04");
}

}  // namespace
}  // namespace quelmo
