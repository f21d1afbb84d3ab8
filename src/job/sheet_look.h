// The opt-in look of a sheet (state/look_settings.h) as FFmpeg filters: the
// step between frames, the tile's shape, the words drawn on the sheet, the
// gaps, the tone mapping, and where a short sheet ends. Pure rules, no
// platform in them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "job/ffmpeg_text.h"
#include "job/movie_rules.h"
#include "state/look_settings.h"
#include "state/output_settings.h"
#include "state/run_state.h"

namespace quelmo {

// Seconds between two frames: --every's, or under --spread what is left of
// the length after begin divided among the tiles (whole seconds, rounded
// down, at least 1), or the standard 20.
int32_t StepSeconds(const SheetLook& look, int32_t length, int32_t begin,
                    int64_t tiles);

// The start-position correction with this step: half the length (halves to
// even) when begin is later than length - step x tiles; nothing when begin
// can stay.
std::optional<int32_t> CorrectedBeginForStep(int32_t begin, int32_t length,
                                             int64_t tiles, int32_t step);

// With --keep-aspect a tile of the movie's display aspect at the standard
// tile's width; otherwise (or when the report shows no size) the standard
// tile.
TileSize LookTileSize(const SheetLook& look, const StreamFacts& facts,
                      TileSize standard);

// The widest display aspect a movie has, and its upright counterpart: 5:1
// and 1:5 (the widest screens show 4:1, a phone's upright movie 9:16).
constexpr double kWidestMovieAspect = 5.0;
// True unless the report shows an aspect (the display aspect, or the coded
// size's) beyond a movie's; LookTileSize keeps the standard tile for one.
bool IsMovieAspect(const StreamFacts& facts);
// That aspect as "num:den"; empty when the report shows none.
std::string AspectText(const StreamFacts& facts);

// The frame as it is displayed: the coded size widened or narrowed to the
// display aspect, width and height swapped for a quarter turn (FFmpeg turns
// the frames upright before the filters); 0x0 when the report shows no size.
struct FrameSize {
  int64_t width = 0;
  int64_t height = 0;
};
FrameSize DisplayedSize(const StreamFacts& facts);

// A sheet's size in pixels.
struct SheetPixels {
  int64_t width = 0;
  int64_t height = 0;
};
// The sheet as the filters make it of columns x rows tiles: with --gap the
// gap around and between the tiles; with --header both sides rounded up to
// even and the band above.
SheetPixels SheetPixelsOf(const SheetLook& look, TileSize tile, int16_t columns,
                          int16_t rows);

// Why FFmpeg cannot write the sheet of these settings and look in this
// format (PictureSizeFits), with the widest -w it can write at these
// columns and rows; nothing when it can. facts: the probe's, for the tile of
// --keep-aspect; null before the probe (the standard tile).
std::optional<std::string> SheetSizeProblem(const SheetLook& look,
                                            SheetFormat format,
                                            const RunSettings& settings,
                                            const StreamFacts* facts);

// Seconds as h:mm:ss; ShortTimeText as m:ss below an hour.
std::string TimeText(int64_t seconds);
std::string ShortTimeText(int64_t seconds);

// The lines of the header band (kHeaderLines; a line with nothing to show
// is empty): the file name, whole on one line (its blanks kept, a line
// break drawn as a blank, a byte that is no UTF-8 as the mark U+FFFD), and
// the title tag when there is one; the size, length, overall bit rate,
// displayed size (and the stored one where it differs); the video codec
// and profile, frame rate, the first audio stream's codec and profile,
// sample rate and channels. Each field only where the report gives it.
inline constexpr size_t kHeaderLines = 3;
std::vector<std::string> HeaderLines(const std::string& file_name,
                                     uint64_t size, int32_t length,
                                     const StreamFacts& facts);

// A bound on the width in pixels of a text drawn in the header's font
// (DejaVu Sans) at this size: each character counted at least as wide as
// the font draws it.
int64_t TextWidth(const std::string& text, int font_size);
// The text, whole when it is at most width wide; else its longest head of
// whole characters that, with the mark U+2026 after it, is.
std::string CutToWidth(const std::string& text, int font_size, int64_t width);

// A text as a value of a filter's option inside a filter graph: escaped
// for the option's parser and again for the graph's, so that it arrives
// as written and cannot end the option, the filter or the graph.
std::string FilterValue(const std::string& text);

// Where the font of the drawn words lies: beside the program on Windows
// (the zip carries it), the Debian package's elsewhere.
std::string FontPath(const std::string& base_path);

// Everything one movie's sheet command needs beyond the standard ones.
struct MovieLook {
  SheetLook look;
  int32_t step = kSecondsBetweenFrames;
  std::vector<std::string> header;  // lines of the band; empty: none
  bool tonemap = false;             // the movie is HDR and can be mapped
  std::string font;                 // as FFmpeg is given it
  int64_t start_us = 0;             // the movie's start, for the fast run
  int32_t length = 0;               // the probe's length
  bool count_frames = false;        // print the frames kept to a file
  double frame_seconds = 0.04;      // one frame's time, from the frame rate
  std::string pixel_format;         // the movie's, as the report names it
  bool Standard() const { return look.Standard() && !count_frames; }
};

// The filters after the frame choice: [tone mapping,] yadif, scale, setsar,
// [the time on each tile,] [a print of each frame to print_to,] tile (with
// the gaps and background) [, the header band]. begin: the seek, added to
// each frame's own time for its time text; kTimeFromMark: the text each
// frame's mark kTimeMark holds (the fast runs' frames' times are not the
// movie's); -1: no time.
inline constexpr int32_t kTimeFromMark = -2;
inline constexpr char kTimeMark[] = "quelmo_time";
std::string LookFilters(const MovieLook& look, TileSize tile, int16_t columns,
                        int16_t rows, int32_t begin,
                        const std::string& print_to);

// LookFilters' own parts beside yadif, scale and setsar: each tile's filters
// after them (the time on it, each filter with a comma before it; empty:
// none) and the sheet's (tile and what follows it), which several decoders
// of the fast sheet run apart. No tone mapping: the 8-bit frames they take
// need none.
struct LookParts {
  std::string tile;
  std::string sheet;
};
LookParts LookFilterParts(const MovieLook& look, TileSize tile, int16_t columns,
                          int16_t rows, int32_t begin);

// The time the sheet command draws on a frame t seconds after its seek to
// begin: h:mm:ss of the whole seconds of t + begin, worked out in doubles as
// its drawtext works it out.
std::string DrawnTime(double t, int32_t begin);

// A frame is blank when it is near uniform: black (all its luma below
// kBlankDarkest), white (all above kBlankBrightest) or flat (one luma value
// throughout). A dark scene with anything lighter in it, a star or a lamp,
// is not blank. Luma on the 8-bit scale, and as much more on a deeper one.
// (FFmpeg measures a movie of more than 8 bits on its own scale: the frame
// choice keeps the movie's pixel format until a frame is chosen.)
inline constexpr int kBlankDarkest = 32;
inline constexpr int kBlankBrightest = 224;

// The frame choice before LookFilters: one frame a step. With --skip-blank
// each step, on a grid from the seek, takes its first frame that is not
// blank; a step blank throughout takes its last frame (the frame within
// one and a half frames of the step's end), so that no tile stays empty.
std::string FrameChoice(const MovieLook& look);

// FrameChoice's filters that pass only the frames that are not blank, after
// the frames were marked by signalstats (entropy is among them).
std::string NotBlankFilters(const MovieLook& look);

// How near a step's end its last frame lies for FrameChoice, in seconds as
// its expression reads them: one and a half frames of frame_seconds.
std::string LastMarginText(double frame_seconds);

// The statistics FrameChoice's test of a blank frame reads, as a filter that
// marks each frame with them (the movie's own scale kept, as there).
std::string BlankStatistics(const MovieLook& look);

// True when a frame with these marks (a print's "key=value" lines, see
// ReadPrintedMarks) fails FrameChoice's test of a frame that is not blank,
// with the metadata filter's comparisons of its values.
bool IsBlankFrame(const std::map<std::string, std::string>& marks,
                  const MovieLook& look);

// Seconds of one frame at a frame rate as FFmpeg prints it ("25", "29.97");
// 0.04 when there is none.
double FrameSeconds(const std::string& fps);

// A tile whose frame lies later than the first frame of its step.
struct MovedFrame {
  int64_t tile = 0;  // from 1
  double from = 0;   // the planned time in the movie
  double to = 0;     // the frame's time in the movie
};

// The tiles of a --skip-blank sheet whose frame (times: the frames' own
// times after the seek, in tile order) lies a frame or more after
// begin + (tile - 1) x step.
std::vector<MovedFrame> MovedFrames(const std::vector<double>& times,
                                    int32_t begin, int32_t step,
                                    double frame_seconds, int64_t tiles);

// "......Frame N moved from h:mm:ss.cc to h:mm:ss.cc".
std::string MovedFrameLine(const MovedFrame& moved);

// Where a short sheet's movie ends: the last frame's time, or the length
// when the next frame would have lain past it.
int64_t ShortSheetEnd(double last_frame, int32_t step, int32_t length);

}  // namespace quelmo
