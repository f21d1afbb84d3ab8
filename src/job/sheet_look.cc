#include "job/sheet_look.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "job/round_half_even.h"
#include "job/sheet_output.h"
#include "platform/conventions.h"
#include "platform/text_codec.h"

namespace quelmo {
namespace {

constexpr char kFontName[] = "DejaVuSans.ttf";
constexpr char kDebianFont[] =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A blank is escaped too: FFmpeg drops the blanks at either end of a value.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'' || c == ':' || c == '[' || c == ']' ||
        c == ',' || c == ';' || c == '=' || c == ' ' || c == '\t' ||
        c == '\n' || c == '\r')
      out += '\\';
    out += c;
  }
  return out;
}

// A name as drawtext draws it whole on one line: each byte that starts no
// UTF-8 character becomes the replacement mark U+FFFD (drawtext would drop
// it), and each character drawtext takes for a line break (line feed,
// carriage return, form feed, vertical tab) a blank.
std::string DrawnName(const std::string& name) {
  std::string out;
  for (size_t at = 0; at < name.size();) {
    const size_t from = at;
    const uint32_t code_point = NextCodePoint(name, &at);
    if (code_point >= 0x80 && at == from + 1)
      AppendCodePoint(0xFFFD, &out);
    else if (code_point == '\n' || code_point == '\r' || code_point == '\f' ||
             code_point == '\v')
      out += ' ';
    else
      out.append(name, from, at - from);
  }
  return out;
}

// Decimal units, not powers of 1024. The unit is picked before rounding, so 999999999 bytes gives
// "1000.0 MB".
std::string SizeText(uint64_t size) {
  char text[32];
  if (size >= 1000000000)
    snprintf(text, sizeof text, "%.2f GB", static_cast<double>(size) / 1e9);
  else if (size >= 1000000)
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(size) / 1e6);
  else
    snprintf(text, sizeof text, "%.1f kB", static_cast<double>(size) / 1e3);
  return text;
}

int Even(double value) {
  int rounded = static_cast<int>(std::lround(value));
  // Odd goes up by one for positive values: 40.8 rounds to 41 and becomes 42.
  return rounded + (rounded % 2);
}

// Bright backgrounds get dark words.
bool IsBright(const std::string& colour) {
  // Expects the form 0xRRGGBB. Anything of another length, such as a colour name, counts as dark
  // and gets white words.
  if (colour.size() != 8) return false;
  const long rgb = std::strtol(colour.c_str() + 2, nullptr, 16);
  // The BT.709 luma weights add up to 1, so luma stays within 0 to 255: 0x202020 gives 32, which
  // is dark.
  const double luma = 0.2126 * ((rgb >> 16) & 255) +
                      0.7152 * ((rgb >> 8) & 255) + 0.0722 * (rgb & 255);
  return luma > 140;
}

// The font size of the time on each tile: a ninth of its height.
int TimeFontSize(TileSize tile) { return std::max(10, tile.height / 9); }

// The header's font size, the times' (as legible), and the band's height:
// kHeaderLines lines a line and a half apart, half a line above and a
// fifth below.
int HeaderFontSize(int16_t /*columns*/, TileSize tile) {
  return TimeFontSize(tile);
}
int HeaderBand(int font_size) {
  return Even(font_size * (0.5 + 1.5 * (kHeaderLines - 1) + 1.2 + 0.2));
}

}  // namespace

int32_t StepSeconds(const SheetLook& look, int32_t length, int32_t begin,
                    int64_t tiles) {
  if (look.every > 0) return look.every;
  if (!look.spread) return kSecondsBetweenFrames;
  if (tiles <= 0) return 1;
  // Widened before the subtraction so that a negative begin cannot overflow it. A begin past the
  // end makes this negative, and the max below turns that into 1.
  const int64_t left = int64_t{length} - begin;
  return static_cast<int32_t>(std::max<int64_t>(1, left / tiles));
}

std::optional<int32_t> CorrectedBeginForStep(int32_t begin, int32_t length,
                                             int64_t tiles, int32_t step) {
  // Negative when the tiles need more time than the movie has, and then even begin 0 moves: length
  // 61 with 100 tiles of 1 s gives -39, so the result is 30.5 rounded to 30.
  const int64_t last_start = int64_t{length} - int64_t{step} * tiles;
  if (begin <= last_start) return std::nullopt;
  return static_cast<int32_t>(RoundHalfEven(length / 2.0));
}

namespace {

// FFmpeg turns the frames upright (swapping width and height) for a turn
// within a degree of a quarter; other turns keep the frame's size.
bool QuarterTurn(const StreamFacts& facts) {
  return std::abs(facts.rotation - 90) <= 1 ||
         std::abs(facts.rotation - 270) <= 1;
}

// The display aspect the report shows, or else its coded size's, as
// num:den, turned as displayed; false when it shows neither.
bool ShownAspect(const StreamFacts& facts, int64_t* num, int64_t* den) {
  *num = facts.dar_num;
  *den = facts.dar_den;
  if (*num <= 0 || *den <= 0) {
    *num = facts.width;
    *den = facts.height;
  }
  if (QuarterTurn(facts)) std::swap(*num, *den);
  return *num > 0 && *den > 0;
}

}  // namespace

FrameSize DisplayedSize(const StreamFacts& facts) {
  FrameSize shown{facts.width, facts.height};
  if (facts.width > 0 && facts.height > 0 && facts.dar_num > 0 &&
      facts.dar_den > 0 &&
      int64_t{facts.width} * facts.dar_den !=
          int64_t{facts.height} * facts.dar_num)
    shown.width = std::llround(static_cast<double>(facts.height) *
                               static_cast<double>(facts.dar_num) /
                               static_cast<double>(facts.dar_den));
  if (QuarterTurn(facts)) std::swap(shown.width, shown.height);
  return shown;
}

bool IsMovieAspect(const StreamFacts& facts) {
  int64_t num = 0, den = 0;
  if (!ShownAspect(facts, &num, &den)) return true;
  const double aspect = static_cast<double>(num) / static_cast<double>(den);
  return aspect <= kWidestMovieAspect && aspect >= 1 / kWidestMovieAspect;
}

std::string AspectText(const StreamFacts& facts) {
  int64_t num = 0, den = 0;
  if (!ShownAspect(facts, &num, &den)) return std::string();
  return std::to_string(num) + ":" + std::to_string(den);
}

TileSize LookTileSize(const SheetLook& look, const StreamFacts& facts,
                      TileSize standard) {
  if (!look.keep_aspect) return standard;
  int64_t num = 0, den = 0;
  if (!ShownAspect(facts, &num, &den) || !IsMovieAspect(facts)) return standard;
  const double height =
      RoundHalfEven(static_cast<double>(standard.width) * den / num);
  if (height < 1 || height > 32767) return standard;
  return TileSize{standard.width, static_cast<int16_t>(height)};
}

SheetPixels SheetPixelsOf(const SheetLook& look, TileSize tile, int16_t columns,
                          int16_t rows) {
  // The tile filter's margin and padding: a gap on either side and between.
  const int64_t gap = std::max(0, look.gap);
  SheetPixels sheet{int64_t{columns} * tile.width + (columns + 1) * gap,
                    int64_t{rows} * tile.height + (rows + 1) * gap};
  if (look.header) {
    sheet.width += sheet.width % 2;
    sheet.height +=
        sheet.height % 2 + HeaderBand(HeaderFontSize(columns, tile));
  }
  return sheet;
}

std::optional<std::string> SheetSizeProblem(const SheetLook& look,
                                            SheetFormat format,
                                            const RunSettings& settings,
                                            const StreamFacts* facts) {
  const auto sheet_at = [&](int16_t width, TileSize* tile) {
    *tile = TileSizeOf(width, settings.rows, settings.columns);
    if (facts != nullptr) *tile = LookTileSize(look, *facts, *tile);
    return SheetPixelsOf(look, *tile, settings.columns, settings.rows);
  };
  TileSize tile;
  const SheetPixels sheet = sheet_at(settings.width, &tile);
  if (PictureSizeFits(format, sheet.width, sheet.height)) return std::nullopt;
  std::string problem = "the sheet would be " + std::to_string(sheet.width) +
                        "x" + std::to_string(sheet.height) +
                        " pixels, more than FFmpeg writes as " +
                        PictureSizeLimits(format) + "; ";
  for (int16_t width = static_cast<int16_t>(settings.width - 1); width > 0;
       --width) {
    const SheetPixels smaller = sheet_at(width, &tile);
    if (tile.width >= 1 && tile.height >= 1 &&
        PictureSizeFits(format, smaller.width, smaller.height))
      return problem + "give a width (-w) of " + std::to_string(width) +
             " or less";
  }
  return problem + "give fewer columns (-c) or rows (-r)";
}

std::string TimeText(int64_t seconds) {
  // Division and remainder of a negative number would put minus signs inside the text.
  if (seconds < 0) seconds = 0;
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld:%02lld",
           static_cast<long long>(seconds / 3600),
           static_cast<long long>(seconds / 60 % 60),
           static_cast<long long>(seconds % 60));
  return text;
}

std::string ShortTimeText(int64_t seconds) {
  if (seconds >= 3600) return TimeText(seconds);
  if (seconds < 0) seconds = 0;
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld",
           static_cast<long long>(seconds / 60),
           static_cast<long long>(seconds % 60));
  return text;
}

namespace {

std::string SizeOf(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The fields that are there, three blanks apart.
std::string Fields(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (field.empty()) continue;
    if (!line.empty()) line += "   ";
    line += field;
  }
  return line;
}

std::string WithProfile(const std::string& kind, const std::string& codec,
                        const std::string& profile) {
  if (codec.empty()) return std::string();
  return kind + " " + codec + (profile.empty() ? "" : " (" + profile + ")");
}

}  // namespace

std::vector<std::string> HeaderLines(const std::string& file_name,
                                     uint64_t size, int32_t length,
                                     const StreamFacts& facts) {
  const FrameSize shown = DisplayedSize(facts);
  std::string shape;
  if (shown.width > 0) {
    shape = SizeOf(shown.width, shown.height);
    if (shown.width != facts.width || shown.height != facts.height)
      shape += " (stored " + SizeOf(facts.width, facts.height) + ")";
  }
  return {
      Fields({DrawnName(file_name),
              facts.title.empty() ? "" : "title: " + DrawnName(facts.title)}),
      Fields({SizeText(size), TimeText(length),
              facts.bitrate_kbs > 0
                  ? std::to_string(facts.bitrate_kbs) + " kb/s"
                  : "",
              shape}),
      Fields({WithProfile("video", facts.video_codec, facts.video_profile),
              facts.fps.empty() ? "" : facts.fps + " fps",
              WithProfile("audio", facts.audio_codec, facts.audio_profile),
              facts.sample_rate.empty() ? "" : facts.sample_rate + " Hz",
              facts.channels})};
}

std::string FilterValue(const std::string& text) {
  // FFmpeg's graph parser strips the outer level and the option parser the inner one. A colon thus
  // ends up behind three backslashes, and a backslash becomes four.
  return Escaped(Escaped(text));
}

std::string FontPath(const std::string& base_path) {
  if constexpr (kWindows) {
    std::string path = base_path + "/" + kFontName;
    // Windows accepts forward slashes too, and they need no escaping, while a backslash would grow
    // to four in FilterValue.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }
  return kDebianFont;
}

LookParts LookFilterParts(const MovieLook& movie, TileSize tile,
                          int16_t columns, int16_t rows, int32_t begin) {
  const SheetLook& look = movie.look;
  LookParts parts;
  const std::string font = "fontfile=" + FilterValue(movie.font);
  if (look.timestamps && (begin >= 0 || begin == kTimeFromMark)) {
    // h:mm:ss of the frame's own time after the seek, plus the seek (see
    // DrawnTime), or the text of the frame's mark.
    const std::string t = "(t+" + std::to_string(begin) + ")";
    const std::string text =
        begin == kTimeFromMark
            ? std::string("%{metadata:") + kTimeMark + "}"
            : "%{eif:trunc(" + t + "/3600):d}:%{eif:mod(trunc(" + t +
                  "/60),60):d:2}:%{eif:mod(trunc(" + t + "),60):d:2}";
    const int size = TimeFontSize(tile);
    parts.tile = ",drawtext=" + font + ":text=" + FilterValue(text) +
                 ":fontsize=" + std::to_string(size) +
                 ":fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=" +
                 std::to_string(std::max(2, size / 5)) + ":x=w-tw-" +
                 std::to_string(size / 2) + ":y=h-th-" +
                 std::to_string(size / 2);
  }
  std::string& filter = parts.sheet;
  filter = "tile=" + std::to_string(columns) + "x" + std::to_string(rows);
  if (look.gap > 0)
    filter += ":margin=" + std::to_string(look.gap) +
              ":padding=" + std::to_string(look.gap);
  const std::string background =
      look.background.empty() ? "0x000000" : look.background;
  if (!look.background.empty()) filter += ":color=" + background;
  if (!movie.header.empty()) {
    const int size = HeaderFontSize(columns, tile);
    const int band = HeaderBand(size);
    // Even sizes: the picture's chroma is halved both ways.
    filter += ",pad=ceil(iw/2)*2:ceil(ih/2)*2+" + std::to_string(band) +
              ":0:" + std::to_string(band) + ":color=" + background;
    const char* colour = IsBright(background) ? "black" : "white";
    // Each line within the sheet, half a line in from either side.
    const int64_t room =
        SheetPixelsOf(look, tile, columns, rows).width - 2 * (size / 2);
    for (size_t line = 0; line < movie.header.size(); ++line) {
      if (movie.header[line].empty()) continue;
      filter += ",drawtext=" + font + ":expansion=none:text=" +
                FilterValue(CutToWidth(movie.header[line], size, room)) +
                ":fontsize=" + std::to_string(size) + ":fontcolor=" + colour +
                ":x=" + std::to_string(size / 2) +
                ":y=" + std::to_string(Even(size * (0.5 + 1.5 * line)));
    }
  }
  return parts;
}

std::string LookFilters(const MovieLook& movie, TileSize tile, int16_t columns,
                        int16_t rows, int32_t begin,
                        const std::string& print_to) {
  std::string filter;
  if (movie.tonemap)
    filter +=
        "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
        "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
        "format=yuv420p,";
  const LookParts parts = LookFilterParts(movie, tile, columns, rows, begin);
  filter += "yadif=0:-1:0,scale=" + std::to_string(tile.width) + ":" +
            std::to_string(tile.height) + ",setsar=1:1" + parts.tile;
  if (!print_to.empty())
    filter +=
        ",metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file=" +
        FilterValue(print_to);
  return filter + "," + parts.sheet;
}

std::string DrawnTime(double t, int32_t begin) {
  // FFmpeg's expressions: trunc((t+b)/3600), mod(trunc((t+b)/60),60) and
  // mod(trunc(t+b),60), mod(a,b) as a - floor(a/b)*b; eif's digits, zero
  // padded to two.
  const volatile double v = t + static_cast<double>(begin);
  const auto mod = [](double a, double b) { return a - std::floor(a / b) * b; };
  char text[64];
  snprintf(text, sizeof text, "%lld:%02lld:%02lld",
           static_cast<long long>(std::trunc(v / 3600)),
           static_cast<long long>(mod(std::trunc(v / 60), 60)),
           static_cast<long long>(mod(std::trunc(v), 60)));
  return text;
}

std::string FrameChoice(const MovieLook& movie) {
  const std::string step = std::to_string(movie.step);
  if (!movie.look.skip_blank)
    return "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\," + step +
           ")";
  // The step a frame lies in, and whether it is the step's last frame.
  const std::string slot = "floor(t/" + step + "+0.001)";
  const std::string last = "gte(t+" + LastMarginText(movie.frame_seconds) +
                           "\\,(" + slot + "+1)*" + step + ")";
  // The first frame of each step that passes, ld(0) the first step not yet
  // given one.
  const auto first_of_step = [&](const std::string& also) {
    return "select=if(gte(" + slot + "\\,ld(0))" + also + "\\,st(0\\," + slot +
           "+1))";
  };
  // A deeper movie keeps its own scale for the statistics (FFmpeg would
  // otherwise choose where its frames become 8-bit).
  const int deeper = LumaBits(movie.pixel_format) - 8;
  const std::string own_format =
      deeper > 0 ? "format=" + movie.pixel_format + "," : std::string();
  // Frames that are not blank go one way, each step's last frame the other;
  // of the two a step's first in time is its tile's. Every frame has the
  // statistics, so that a step's last frame carries metadata too: FFmpeg
  // 4.1's metadata filter passes a frame with none by unmarked and unprinted.
  return own_format + "signalstats,split[frames][lasts];[frames]" +
         NotBlankFilters(movie) + "," + first_of_step("") + "[lit];[lasts]" +
         first_of_step("*" + last) + "[last];[lit][last]interleave," +
         first_of_step("");
}

std::string NotBlankFilters(const MovieLook& movie) {
  // The metadata filter's comparisons let equal values pass: a flat frame's
  // entropy, 0, is not above a millionth.
  const std::string keep = "metadata=mode=select:key=lavfi.";
  const int deeper = LumaBits(movie.pixel_format) - 8;
  return keep +
         "signalstats.YMAX:value=" + std::to_string(kBlankDarkest << deeper) +
         ":function=greater," + keep +
         "signalstats.YMIN:value=" + std::to_string(kBlankBrightest << deeper) +
         ":function=less,entropy," + keep +
         "entropy.normalized_entropy.normal.Y:value=0.000001:function=" +
         "greater";
}

std::string LastMarginText(double frame_seconds) {
  char margin[32];
  snprintf(margin, sizeof margin, "%.6g", 1.5 * frame_seconds);
  return margin;
}

std::string BlankStatistics(const MovieLook& movie) {
  const int deeper = LumaBits(movie.pixel_format) - 8;
  return (deeper > 0 ? "format=" + movie.pixel_format + "," : std::string()) +
         "signalstats,entropy";
}

bool IsBlankFrame(const std::map<std::string, std::string>& marks,
                  const MovieLook& movie) {
  const int deeper = LumaBits(movie.pixel_format) - 8;
  // FFmpeg's metadata filter: both values read as floats, "greater" passing
  // when the reference less the value is below FLT_EPSILON, "less" when the
  // value less the reference is; a value missing passes neither.
  const auto passes = [&](const char* key, float reference, bool greater) {
    const auto found = marks.find(key);
    float value = 0;
    if (found == marks.end() ||
        std::sscanf(found->second.c_str(), "%f", &value) != 1)
      return false;
    const volatile float difference =
        greater ? reference - value : value - reference;
    return difference < FLT_EPSILON;
  };
  return !(
      passes("lavfi.signalstats.YMAX",
             static_cast<float>(kBlankDarkest << deeper), true) &&
      passes("lavfi.signalstats.YMIN",
             static_cast<float>(kBlankBrightest << deeper), false) &&
      passes("lavfi.entropy.normalized_entropy.normal.Y", 0.000001f, true));
}

double FrameSeconds(const std::string& fps) {
  const double rate = std::strtod(fps.c_str(), nullptr);
  // strtod gives 0 for text that does not start with a number, so that case shares the fallback
  // with a rate of 0.
  return rate > 0 ? 1 / rate : 0.04;
}

std::vector<MovedFrame> MovedFrames(const std::vector<double>& times,
                                    int32_t begin, int32_t step,
                                    double frame_seconds, int64_t tiles) {
  std::vector<MovedFrame> moved;
  for (size_t k = 0; k < times.size() && static_cast<int64_t>(k) < tiles; ++k) {
    const double planned = static_cast<double>(k) * step;
    // The factor absorbs rounding in the printed times: 20.04 - 20 may come out a hair under 0.04
    // and should still count as one frame.
    if (times[k] - planned >= 0.999 * frame_seconds)
      moved.push_back(
          {static_cast<int64_t>(k) + 1, begin + planned, begin + times[k]});
  }
  return moved;
}

namespace {

std::string MomentText(double seconds) {
  // Rounded before it is split, so that a carry reaches the seconds: 59.999 becomes 6000
  // hundredths and reads 0:01:00.00.
  const int64_t hundredths = std::llround(std::max(0.0, seconds) * 100);
  char text[8];
  snprintf(text, sizeof text, ".%02d", static_cast<int>(hundredths % 100));
  return TimeText(hundredths / 100) + text;
}

}  // namespace

std::string MovedFrameLine(const MovedFrame& moved) {
  return "......Frame " + std::to_string(moved.tile) + " moved from " +
         MomentText(moved.from) + " to " + MomentText(moved.to);
}

int64_t ShortSheetEnd(double last_frame, int32_t step, int32_t length) {
  // 130.4 with step 20 reaches 150.4, short of a length of 400, so the movie is taken to end at
  // 130; at 170 of 180 the next frame would lie past the end.
  if (last_frame + step >= length) return length;
  return static_cast<int64_t>(std::floor(last_frame));
}

}  // namespace quelmo
