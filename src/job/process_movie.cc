#include "job/process_movie.h"

#include "job/duration.h"
#include "job/movie_rules.h"
#include "proc/dos_outputs.h"
#include "proc/shell_and_wait.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

constexpr int kHidden = 0;

}  // namespace

void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix) {
  FileSystem& files = *run.env.files;
  auto log = [&](const std::string& text) { Log(run, prefix + text); };

  log(std::string(83, '-'));
  log("Movie file (with path): " + path);

  // An existence test that cannot be answered counts as the movie missing.
  if (files.FileExists(path) != Presence::kPresent)
    FatalEnd(run, prefix + "...ERROR - Movie not found!!", kExitMovieMissing);
  log("...Found movie");

  const MovieNames names = MovieNamesOf(path);
  log("...Movie filename: " + names.file_name);
  log("...Movie path (without filename): " + names.folder);
  log("...Movie filename without extension: " + names.name_without_extension);

  // Both pictures are always asked for; one that cannot be answered counts
  // as present, so the movie is rather skipped than done again.
  const bool small_exists =
      files.FileExists(names.stem + ".jpg") != Presence::kMissing;
  const bool large_exists =
      files.FileExists(names.stem + "L.jpg") != Presence::kMissing;
  if (small_exists && large_exists) {
    log("......Thumbnails already exist - Aborting process");
    return;
  }

  // A tile below one pixel each way is no size: FFmpeg reads 0 and
  // negative sizes as the movie's own.
  const TileSize tile =
      settings.columns == 0 || settings.rows == 0
          ? TileSize()
          : TileSizeOf(settings.width, settings.rows, settings.columns);
  if (settings.columns == 0 || settings.rows == 0 || path.empty() ||
      names.file_name.empty() || tile.width < 1 || tile.height < 1)
    FatalEnd(run, prefix + "...ERROR - Invalid commandline!!",
             kExitInvalidCommandLine);

  log("...Calculating length of movie (seconds)");
  const std::string encoder = EncoderPath(run.base_path);
  std::string report;
  {
    DOSOutputs probe(*run.env.processes, *run.env.system);
    report = probe.ExecuteCommand(ProbeCommand(encoder, path));
  }
  const int32_t length = DurationToSeconds(DurationWindow(report));
  if (length < kShortestMovie)
    FatalEnd(run,
             prefix + "...ERROR - Movie length is too short: " +
                 std::to_string(length),
             kExitMovieTooShort);
  log("......Length is: " + std::to_string(length));

  if (std::optional<int32_t> begin = CorrectedBegin(
          settings.begin, length, settings.rows, settings.columns)) {
    settings.begin = *begin;
    log("......Warning - Start position (plus any extra grabs) is past the "
        "end of the file");
    log(".........Setting the begin value to: " + std::to_string(*begin));
  }

  log("...Generating thumbnail");
  const std::string sheet = names.stem + "_s.jpg";
  // Only the sheet's existence afterwards tells whether the run worked.
  ShellAndWait(*run.env.processes,
               SheetCommand(encoder, settings.begin, path, tile,
                            settings.columns, settings.rows, sheet),
               kSheetTimeLimit, kHidden, true);

  // A test that cannot be answered does not count as the sheet made.
  if (files.FileExists(sheet) != Presence::kPresent)
    FatalEnd(
        run,
        prefix + "......ERROR - Failed to generate the thumbnail: " + sheet,
        kExitSheetNotMade);
  log("......Successfully generated thumbnail: " + sheet);
}

}  // namespace quelmo
