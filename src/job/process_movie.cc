#include "job/process_movie.h"

#include <optional>
#include <string>

#include "job/fast_run.h"
#include "job/fresh_folder_run.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"
#include "job/standard_sheet.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// What the sheet holds, once it is made: the frames moved past blank ones,
// and a sheet shorter than its tiles.
void TellWhatTheSheetHolds(const RunState& run, const SheetRun& sheet_run,
                           const CountedFrames& counted) {
  const RunSettings& settings = sheet_run.settings;
  const MovieLook& look = sheet_run.look;
  auto log = [&](const std::string& text) {
    Log(run, sheet_run.prefix + text);
  };
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  if (run.look.skip_blank)
    for (const MovedFrame& moved :
         MovedFrames(counted.times, settings.begin, look.step,
                     look.frame_seconds, tiles))
      log(MovedFrameLine(moved));
  if (counted.kept >= 0 && counted.kept < tiles) {
    const std::string ends_at =
        ShortTimeText(ShortSheetEnd(counted.last_time, look.step, look.length));
    if (!run.look.Standard())
      log("......Warning - The sheet holds " + std::to_string(counted.kept) +
          " of " + std::to_string(tiles) + " frames: the movie ends at " +
          ends_at);
    ++*run.short_sheets;
    run.progress->SheetShort(sheet_run.path, counted.kept, tiles, ends_at);
  }
}

}  // namespace

void RunSheet(const RunState& run, const SheetRun& sheet_run) {
  const std::string movie = MovieForFolderRuns(run, sheet_run.path);
  CountedFrames counted;
  const bool fast_made =
      sheet_run.fast_asked && MakeFastSheet(run, sheet_run, movie, &counted);
  if (!fast_made) {
    const FolderRun standard =
        RunStandardSheet(run, sheet_run, movie, &counted);
    if (!standard.made()) EndWithoutSheet(run, sheet_run, standard);
  }
  Log(run, sheet_run.prefix +
               "......Successfully generated thumbnail: " + sheet_run.sheet);
  TellWhatTheSheetHolds(run, sheet_run, counted);
  run.progress->MovieDone(sheet_run.path, sheet_run.sheet);
}

void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix) {
  if (std::optional<SheetRun> sheet_run =
          PrepareMovie(run, path, settings, prefix))
    RunSheet(run, *sheet_run);
}

}  // namespace quelmo
