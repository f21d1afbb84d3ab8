// Every command line the job gives FFmpeg: the length probe, the standard
// and the look's sheet run, the packet listing and the fast sheet run, and
// the sheet command as a person runs it by hand. Pure rules, no platform in
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/fast_parallel.h"
#include "job/fast_sheet.h"
#include "job/listing_windows.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"

namespace quelmo {

// The program goes between double quotes. In the probe and the sheet runs a
// path that starts with "-" (a relative one) is given as "./<path>"
// (".\\<path>" on Windows), so that FFmpeg never reads it as an option.

// The length probe: "<encoder>" -i "<movie>".
std::string ProbeCommand(const std::string& encoder, const std::string& path);

// "-update 1 " for a picture name that FFmpeg would read as a frame-number
// pattern (one with a "%"), the empty text for any other.
std::string SinglePictureOption(const std::string& sheet);

// The sheet run: seek to begin, pick a frame every 20 seconds, deinterlace,
// scale, tile columns x rows, write one picture to sheet.
std::string SheetCommand(const std::string& encoder, int32_t begin,
                         const std::string& path, TileSize tile,
                         int16_t columns, int16_t rows,
                         const std::string& sheet);

// The sheet command with the look: the standard seek and select with the
// look's step, then LookFilters. A standard look gives SheetCommand's text.
std::string LookSheetCommand(const std::string& encoder, int32_t begin,
                             const std::string& path, TileSize tile,
                             int16_t columns, int16_t rows,
                             const std::string& sheet, const MovieLook& look,
                             const std::string& print_to);

// The listing run: the sheet command's own seek, then every video packet of
// the listed seconds copied to a framecrc listing on the output stream (in
// FFmpeg's large blocks, not flushed after each packet). For
// H.264 (video_codec as the probe names it) a second copy of the stream, as
// stream 1, keeps only the packets that hold an IDR picture: x264 flags the
// recovery points of its intra refresh as key frames too. key_expression:
// FFmpeg's noise filter takes a drop expression (FFmpeg 5 on).
std::string ListingCommand(const std::string& encoder, int32_t begin,
                           const std::string& path, int64_t tiles,
                           int32_t step = kSecondsBetweenFrames,
                           const std::string& video_codec = std::string(),
                           bool key_expression = false);

// The listing run in windows (see job/listing_windows.h): one input for
// each window, its seek and its seconds read, each window's video packets
// copied as one stream (and its IDR copy as the next, for H.264, as in
// ListingCommand), those other than key frames dropped after the window's
// seconds listed whole; one framecrc listing on the output stream.
std::string WindowListingCommand(const std::string& encoder,
                                 const std::string& path,
                                 const std::vector<ListingWindow>& windows,
                                 const std::string& video_codec);

// A path as FFmpeg is given it inside the fast sheet's own files and
// filters: with "/" between its pieces (on Windows FFmpeg takes either).
std::string EncoderPathForm(const std::string& path);

// The filter graph of a key-frame plan whose key frames are each decoded
// alone (FastPlan::open_groups): one movie source per entry, sought to its
// key frame's very time, of which the first frame is kept; then the fast
// run's turn and the sheet command's yadif, scale, setsar and tile (or
// frames_filter in their place), the sheet bearing the time of the sheet
// command's (its first frame's), as "[sheet]". dec_threads: the movie
// source takes that option (libavfilter 8 on), and each decodes on one
// thread.
std::string KeyFramesAloneGraph(const std::string& path, const FastPlan& plan,
                                TileSize tile, int16_t columns, int16_t rows,
                                const std::string& frames_filter,
                                bool dec_threads);

// The run of such a graph, read from graph_path.
std::string KeyFramesAloneCommand(const std::string& encoder,
                                  const std::string& graph_path,
                                  const std::string& sheet);

// The graph of one batch of such a plan (batch_plan: its entries; see
// job/fast_parallel.h): its tiles deinterlaced and scaled as FastBatchCommand
// makes them, as "[sheet]".
std::string KeyFramesAloneBatchGraph(const std::string& path,
                                     const FastPlan& batch_plan,
                                     const FastBatch& batch, TileSize tile,
                                     bool dec_threads);

// The run of a batch's graph, its frames written to frames_path as
// FastBatchCommand writes them.
std::string KeyFramesAloneBatchCommand(const std::string& encoder,
                                       const std::string& graph_path,
                                       const std::string& frames_path);

// The fast sheet run: the concat list as the one input, a select on the
// slots, a print of every frame it keeps (to picks_path), then exactly the
// sheet command's yadif, scale, setsar and tile (or the filters given as
// frames_filter in their place). measure: filters whose marks of each frame
// the print shows too (empty: none).
std::string FastSheetCommand(
    const std::string& encoder, const std::string& list_path,
    const std::string& picks_path, const FastPlan& plan, TileSize tile,
    int16_t columns, int16_t rows, const std::string& sheet,
    const std::string& frames_filter = "", const std::string& measure = "");

// A look through stretches of the movie: the concat list as the one input,
// every frame decoded printed (to picks_path: its time stamp), measure's
// marks on each, the frames that pass not_blank printed too (to lit_path);
// the first frame alone written as picture, which nobody keeps.
std::string LookThroughCommand(const std::string& encoder,
                               const std::string& list_path,
                               const std::string& picks_path,
                               const std::string& lit_path,
                               const std::string& measure,
                               const std::string& not_blank,
                               const std::string& picture);

// A batch of the fast run through several decoders (see job/fast_parallel.h):
// its list as the one input, decoded with threads threads, the fast run's
// select and print (to picks_path), yadif, the batch's own tiles kept, each
// scaled as the sheet command scales it (then tile_filters, the look's of
// each tile: see LookFilterParts), and written as raw frames to
// frames_path; measure as for FastSheetCommand.
std::string FastBatchCommand(const std::string& encoder, int threads,
                             const std::string& list_path,
                             const std::string& picks_path,
                             const FastPlan& batch_plan, const FastBatch& batch,
                             TileSize tile, const std::string& frames_path,
                             const std::string& tile_filters = "",
                             const std::string& measure = "");

// The tiling run after the batches of plan: their frames, listed in order,
// tiled columns x rows into one picture, sheet (sheet_filters, the look's
// tile and what follows it, in the tile's place).
std::string FastTilesCommand(const std::string& encoder,
                             const std::string& tiles_list_path,
                             const FastPlan& plan, int16_t columns,
                             int16_t rows, const std::string& sheet,
                             const std::string& sheet_filters = "");

// A command line as a person runs it by hand: a POSIX shell reads it back
// into the same arguments; Windows keeps it as it stands.
std::string CommandToRunByHand(const std::string& command_line);

}  // namespace quelmo
