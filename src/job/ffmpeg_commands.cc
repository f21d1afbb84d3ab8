#include "job/ffmpeg_commands.h"

#include <algorithm>

#include "platform/command_line.h"
#include "platform/conventions.h"

namespace quelmo {
namespace {

// The program named between double quotes, so that a folder with a blank
// in its name cannot stand for another program.
std::string QuotedProgram(const std::string& encoder) {
  return "\"" + encoder + "\"";
}

// A path as FFmpeg is given it: a relative one that starts with "-" gets
// "./" (".\\" on Windows) before it, so that FFmpeg cannot read it as an
// option. Every other path goes as it is.
std::string EncoderArgument(const std::string& path) {
  if (path.starts_with('-')) return std::string(".") + kPathSeparator + path;
  return path;
}

// FFmpeg's escapes of a filter's option value, for the two levels the
// filter text is read at (the option list, then the graph).
std::string FilterEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'' || c == ':' || c == '[' || c == ']' ||
        c == ',' || c == ';')
      out += '\\';
    out += c;
  }
  return out;
}

// "scale=W:H" and "tile=CxR", as every sheet run has them.
std::string ScaleFilter(TileSize tile) {
  return "scale=" + std::to_string(tile.width) + ":" +
         std::to_string(tile.height);
}

std::string TileFilter(int16_t columns, int16_t rows) {
  return "tile=" + std::to_string(columns) + "x" + std::to_string(rows);
}

// The fast run's select on the slots and the print of every frame it keeps
// (with the marks of measure, filters that mark each frame, when given).
std::string FastFrameChoice(const FastPlan& plan, const std::string& picks_path,
                            const std::string& measure = "") {
  const std::string slot = std::to_string(SlotTicks(plan));
  const std::string middle = std::to_string(MiddleTicks(plan));
  // Register 0 holds the next slot's threshold: the first frame at or after
  // it is kept and moves the threshold on to the slot after its own.
  // Where the first entry's frame lies after others, it is the threshold.
  const std::string threshold =
      plan.first_later
          ? "max(ld(0)\\," + std::to_string(FirstFramePts(plan)) + ")"
          : "ld(0)";
  return "select=if(gte(pts\\," + threshold + ")\\,st(0\\,(floor(pts/" + slot +
         ")+1)*" + slot + "+" + middle + "))," +
         (measure.empty() ? "" : measure + ",") +
         "metadata=mode=add:key=quelmo:value=1,metadata=mode=print:file=" +
         FilterEscaped(FilterEscaped(EncoderPathForm(picks_path)));
}

}  // namespace

std::string ProbeCommand(const std::string& encoder, const std::string& path) {
  return QuotedProgram(encoder) + " -i " + QuoteArgument(EncoderArgument(path));
}

std::string SinglePictureOption(const std::string& sheet) {
  // FFmpeg reads a "%" in a picture's name as the start of a frame-number
  // pattern ("x%d_s.jpg" would be written as "x1_s.jpg", and some versions
  // refuse the name). With -update it writes the one picture under its name
  // as given; other names keep the command as it always was.
  return sheet.find('%') == std::string::npos ? "" : "-update 1 ";
}

std::string SheetCommand(const std::string& encoder, int32_t begin,
                         const std::string& path, TileSize tile,
                         int16_t columns, int16_t rows,
                         const std::string& sheet) {
  // The backslash before the comma is FFmpeg's own escape: it keeps the
  // comma inside gte()'s arguments instead of ending the filter.
  std::string filter =
      "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\," +
      std::to_string(kSecondsBetweenFrames) + "),yadif=0:-1:0," +
      ScaleFilter(tile) + ",setsar=1:1," + TileFilter(columns, rows);
  return QuotedProgram(encoder) + " -ss " + std::to_string(begin) + " -i " +
         QuoteArgument(EncoderArgument(path)) + " -vf \"" + filter + "\"" +
         " -vframes 1 -vsync 0 -an " + SinglePictureOption(sheet) +
         QuoteArgument(EncoderArgument(sheet));
}

std::string LookSheetCommand(const std::string& encoder, int32_t begin,
                             const std::string& path, TileSize tile,
                             int16_t columns, int16_t rows,
                             const std::string& sheet, const MovieLook& look,
                             const std::string& print_to) {
  if (look.Standard() && look.step == kSecondsBetweenFrames)
    return SheetCommand(encoder, begin, path, tile, columns, rows, sheet);
  const std::string filter =
      FrameChoice(look) + "," +
      LookFilters(look, tile, columns, rows, begin, print_to);
  return QuotedProgram(encoder) + " -ss " + std::to_string(begin) + " -i " +
         QuoteArgument(EncoderArgument(path)) + " -vf " +
         QuoteArgument(filter) + " -vframes 1 -vsync 0 -an " +
         SinglePictureOption(sheet) + QuoteArgument(EncoderArgument(sheet));
}

std::string ListingCommand(const std::string& encoder, int32_t begin,
                           const std::string& path, int64_t tiles, int32_t step,
                           const std::string& video_codec,
                           bool key_expression) {
  // filter_units drops a packet none of whose units is of type 5. It parses
  // every packet it is given: where the noise filter can drop all but the
  // key frames before it, it is given only those, the packets asked about.
  const std::string streams =
      video_codec == "h264"
          ? std::string(" -map 0:v:0 -map 0:v:0 -c copy -bsf:v:1 ") +
                (key_expression ? "noise=drop=not(key)," : "") +
                "filter_units=pass_types=5"
          : " -map 0:v:0 -c copy";
  // FFmpeg flushes a pipe after every packet unless told not to: a line
  // of some fifty bytes per write, each a round trip through the Wine
  // server under Wine. -flush_packets 0 writes the listing in FFmpeg's
  // 32 KiB blocks.
  return QuotedProgram(encoder) + " -v error -ss " + std::to_string(begin) +
         " -i " + QuoteArgument(EncoderArgument(path)) + streams + " -t " +
         std::to_string(ListingSeconds(tiles, step)) +
         " -flush_packets 0 -f framecrc -";
}

namespace {

// Milliseconds as FFmpeg reads seconds: "s.mmm".
std::string MillisecondsText(int64_t ms) {
  const std::string thousandths = std::to_string(ms % 1000);
  return std::to_string(ms / 1000) + "." +
         std::string(3 - thousandths.size(), '0') + thousandths;
}

}  // namespace

std::string WindowListingCommand(const std::string& encoder,
                                 const std::string& path,
                                 const std::vector<ListingWindow>& windows,
                                 const std::string& video_codec) {
  const bool h264 = video_codec == "h264";
  std::string inputs, maps, filters;
  size_t stream = 0;
  for (size_t k = 0; k < windows.size(); ++k) {
    const std::string input = std::to_string(k);
    inputs += " -ss " + std::to_string(windows[k].seek) + " -t " +
              MillisecondsText(windows[k].read_ms) + " -i " +
              QuoteArgument(EncoderArgument(path));
    maps += " -map " + input + ":v:0";
    // The noise filter's time base is the packet's: its seconds after the
    // seek. A window listed whole drops nothing.
    if (windows[k].full_ms < windows[k].read_ms)
      filters += " -bsf:v:" + std::to_string(stream) +
                 " noise=drop=not(key)*gt(dts*tb\\," +
                 MillisecondsText(windows[k].full_ms) + ")";
    ++stream;
    if (!h264) continue;
    maps += " -map " + input + ":v:0";
    filters += " -bsf:v:" + std::to_string(stream++) +
               " noise=drop=not(key),filter_units=pass_types=5";
  }
  return QuotedProgram(encoder) + " -v error" + inputs + maps + " -c copy" +
         filters + " -flush_packets 0 -f framecrc -";
}

std::string EncoderPathForm(const std::string& path) {
  std::string form = path;
  if constexpr (kWindows) std::replace(form.begin(), form.end(), '\\', '/');
  return form;
}

namespace {

// The fast runs turn a turned movie's frames themselves, as FFmpeg turns
// them in the sheet command (a quarter turn by transpose, a half by both
// flips): the concat demuxer of some FFmpeg builds (4.1) drops the display
// matrix, and FFmpeg would then leave them as stored. Other turns are left
// to FFmpeg.
std::string TurnFilter(int rotation) {
  if (rotation == 90) return "transpose=cclock,";
  if (rotation == 270) return "transpose=clock,";
  if (rotation == 180) return "hflip,vflip,";
  return std::string();
}
std::string TurnOption(int rotation) {
  return TurnFilter(rotation).empty() ? std::string() : " -noautorotate";
}

// A plan of key frames alone lets the decoder skip every other frame of
// its entries (those read up to the key frame's time after it).
std::string SkipOption(const FastPlan& plan) {
  return plan.only_key_frames ? " -skip_frame nokey" : "";
}

}  // namespace

std::string FastSheetCommand(
    const std::string& encoder, const std::string& list_path,
    const std::string& picks_path, const FastPlan& plan, TileSize tile,
    int16_t columns, int16_t rows, const std::string& sheet,
    const std::string& frames_filter, const std::string& measure) {
  const std::string filter =
      FastFrameChoice(plan, picks_path, measure) + "," +
      TurnFilter(plan.rotation) +
      (frames_filter.empty() ? "yadif=0:-1:0," + ScaleFilter(tile) +
                                   ",setsar=1:1," + TileFilter(columns, rows)
                             : frames_filter);
  return QuotedProgram(encoder) + TurnOption(plan.rotation) + SkipOption(plan) +
         " -copyts -f concat -safe 0 -i " +
         QuoteArgument(EncoderPathForm(list_path)) + " -vf " +
         QuoteArgument(filter) + " -vframes 1 -vsync 0 -an " +
         SinglePictureOption(sheet) + QuoteArgument(sheet);
}

std::string LookThroughCommand(const std::string& encoder,
                               const std::string& list_path,
                               const std::string& picks_path,
                               const std::string& lit_path,
                               const std::string& measure,
                               const std::string& not_blank,
                               const std::string& picture) {
  // Each print shows a frame's time stamp and its mark quelmo alone.
  const auto print = [](const std::string& path) {
    return "metadata=mode=print:key=quelmo:file=" +
           FilterEscaped(FilterEscaped(EncoderPathForm(path)));
  };
  const std::string filter =
      measure + ",metadata=mode=add:key=quelmo:value=1," + print(picks_path) +
      ",split[all][first];[all]" + not_blank + "," + print(lit_path) +
      ",nullsink;[first]select=eq(n\\,0)";
  return QuotedProgram(encoder) + " -copyts -f concat -safe 0 -i " +
         QuoteArgument(EncoderPathForm(list_path)) + " -vf " +
         QuoteArgument(filter) + " -vsync 0 -an " +
         SinglePictureOption(picture) + QuoteArgument(picture);
}

std::string FastBatchCommand(const std::string& encoder, int threads,
                             const std::string& list_path,
                             const std::string& picks_path,
                             const FastPlan& batch_plan, const FastBatch& batch,
                             TileSize tile, const std::string& frames_path,
                             const std::string& tile_filters,
                             const std::string& measure) {
  // The mjpeg encoder of the single run takes yuvj420p: the batch makes the
  // very conversion its scale makes there.
  const std::string filter =
      FastFrameChoice(batch_plan, picks_path, measure) + "," +
      TurnFilter(batch_plan.rotation) + "yadif=0:-1:0,trim=start_frame=" +
      std::to_string(batch.first - batch.lo) +
      ":end_frame=" + std::to_string(batch.end - batch.lo) + "," +
      ScaleFilter(tile) + ",format=yuvj420p,setsar=1:1" + tile_filters;
  return QuotedProgram(encoder) + TurnOption(batch_plan.rotation) +
         SkipOption(batch_plan) + " -threads " + std::to_string(threads) +
         " -copyts -f concat -safe 0 -i " +
         QuoteArgument(EncoderPathForm(list_path)) + " -vf " +
         QuoteArgument(filter) + " -vsync 0 -an -c:v rawvideo -f nut " +
         QuoteArgument(EncoderPathForm(frames_path));
}

std::string FastTilesCommand(const std::string& encoder,
                             const std::string& tiles_list_path,
                             const FastPlan& plan, int16_t columns,
                             int16_t rows, const std::string& sheet,
                             const std::string& sheet_filters) {
  // NUT keeps yuvj420p as yuv420p without its range: setparams gives it
  // back, and the conversion to yuvj420p is then a copy. The tiles are laid
  // in yuvj420p, as in the single run: its black fills a sheet the movie
  // ends before. The sheet bears the time of the single run's, its first
  // frame's (the encoder's rate control reads it).
  const std::string filter =
      "setparams=range=pc,format=yuvj420p," +
      (sheet_filters.empty() ? TileFilter(columns, rows) : sheet_filters) +
      ",settb=" + std::to_string(plan.num) + "/" + std::to_string(plan.den) +
      ",setpts=" + std::to_string(FirstFramePts(plan));
  return QuotedProgram(encoder) + " -f concat -safe 0 -i " +
         QuoteArgument(EncoderPathForm(tiles_list_path)) + " -vf " +
         QuoteArgument(filter) + " -vframes 1 -vsync 0 -an " +
         SinglePictureOption(sheet) + QuoteArgument(sheet);
}

namespace {

// One movie source a frame of the plan, then their concat and the turn.
std::string KeyFrameSources(const std::string& path, const FastPlan& plan,
                            bool dec_threads) {
  // The movie source opens what follows "file:" as it stands, and seeks as
  // the concat demuxer does to an entry's in-point: to the last key frame
  // at or before the movie's start plus its seek point, here the key
  // frame's own time. A fresh decoder puts out that key frame first (the
  // pictures that lead it are dropped), whatever the group before it.
  const std::string source =
      "movie=" + FilterEscaped(FilterEscaped("file:" + EncoderPathForm(path))) +
      (dec_threads ? ":dec_threads=1" : "");
  std::string graph;
  std::string inputs;
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    const int64_t after = plan.entries[k].inpoint_us - plan.start_us;
    std::string point;
    if (after > 0) {
      std::string micros = std::to_string(after % 1000000);
      point = ":seek_point=" + std::to_string(after / 1000000) + "." +
              std::string(6 - micros.size(), '0') + micros;
    }
    const std::string label = "[k" + std::to_string(k) + "]";
    graph += source + point + ",trim=end_frame=1" + label + ";\n";
    inputs += label;
  }
  return graph + inputs + "concat=n=" + std::to_string(plan.entries.size()) +
         ":v=1:a=0," + TurnFilter(plan.rotation);
}

// FFmpeg gives the scale filters of -vf its own flags (bicubic), a graph
// of -filter_complex the library's, bilinear before FFmpeg 5.
std::string GraphScaleFilter(TileSize tile) {
  return ScaleFilter(tile) + ":flags=bicubic";
}

}  // namespace

std::string KeyFramesAloneGraph(const std::string& path, const FastPlan& plan,
                                TileSize tile, int16_t columns, int16_t rows,
                                const std::string& frames_filter,
                                bool dec_threads) {
  return KeyFrameSources(path, plan, dec_threads) +
         (frames_filter.empty() ? "yadif=0:-1:0," + GraphScaleFilter(tile) +
                                      ",setsar=1:1," + TileFilter(columns, rows)
                                : frames_filter) +
         ",settb=" + std::to_string(plan.num) + "/" + std::to_string(plan.den) +
         ",setpts=" + std::to_string(FirstFramePts(plan)) + "[sheet]\n";
}

std::string KeyFramesAloneCommand(const std::string& encoder,
                                  const std::string& graph_path,
                                  const std::string& sheet) {
  return QuotedProgram(encoder) + " -filter_complex_script " +
         QuoteArgument(EncoderPathForm(graph_path)) +
         " -map [sheet] -vframes 1 -vsync 0 -an " + SinglePictureOption(sheet) +
         QuoteArgument(sheet);
}

std::string KeyFramesAloneBatchGraph(const std::string& path,
                                     const FastPlan& batch_plan,
                                     const FastBatch& batch, TileSize tile,
                                     bool dec_threads) {
  return KeyFrameSources(path, batch_plan, dec_threads) +
         "yadif=0:-1:0,trim=start_frame=" +
         std::to_string(batch.first - batch.lo) +
         ":end_frame=" + std::to_string(batch.end - batch.lo) + "," +
         GraphScaleFilter(tile) + ",format=yuvj420p,setsar=1:1[sheet]\n";
}

std::string KeyFramesAloneBatchCommand(const std::string& encoder,
                                       const std::string& graph_path,
                                       const std::string& frames_path) {
  return QuotedProgram(encoder) + " -filter_complex_script " +
         QuoteArgument(EncoderPathForm(graph_path)) +
         " -map [sheet] -vsync 0 -an -c:v rawvideo -f nut " +
         QuoteArgument(EncoderPathForm(frames_path));
}

std::string CommandToRunByHand(const std::string& command_line) {
  if constexpr (kWindows) return command_line;
  std::string text;
  for (const std::string& argument : SplitCommandLine(command_line)) {
    if (!text.empty()) text += ' ';
    text += SingleQuoted(argument);
  }
  return text;
}

}  // namespace quelmo
