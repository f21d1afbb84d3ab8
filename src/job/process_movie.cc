#include "job/process_movie.h"

#include "job/duration.h"
#include "job/fast_sheet.h"
#include "job/movie_rules.h"
#include "proc/dos_outputs.h"
#include "proc/shell_and_wait.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

constexpr int kHidden = 0;
// The print of the frames a fast run kept is a few dozen bytes a frame.
constexpr size_t kLargestPicks = 1 << 20;

// Makes the sheet the fast way (see job/fast_sheet.h). Returns the empty
// text when it did; otherwise why not, with nothing of the attempt left
// behind, so that the sheet command meets the folder as it was.
std::string TryFastSheet(const RunState& run, const std::string& encoder,
                         const std::string& report, const std::string& path,
                         const MovieNames& names, const RunSettings& settings,
                         TileSize tile, const std::string& sheet) {
  FileSystem& files = *run.env.files;
  const ProbeFacts facts = ReadProbeFacts(report);
  std::string reason = ProbeFallback(facts);
  if (reason.empty()) reason = NameFallback(names.file_name);
  // FFmpeg keeps a picture that is there already; the sheet command shall
  // meet it as it always has.
  if (reason.empty() && files.FileExists(sheet) != Presence::kMissing)
    reason = "the sheet exists already";
  if (!reason.empty()) return reason;

  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  std::string listing;
  {
    DOSOutputs lister(*run.env.processes, *run.env.system);
    listing = lister.ExecuteCommand(
        ListingCommand(encoder, settings.begin, path, tiles));
  }
  const FastPlan plan = PlanFastSheet(ReadPacketListing(listing),
                                      *facts.start_us, settings.begin, tiles);
  if (!plan.fallback.empty()) return plan.fallback;

  // The list lies beside the movie, which it names relative to itself.
  const std::string list_path = sheet + ".ffconcat";
  const std::string picks_path = sheet + ".picks";
  files.RemoveFile(list_path);
  files.RemoveFile(picks_path);
  if (files.FileExists(picks_path) != Presence::kMissing ||
      !files.WriteNewFile(list_path, ConcatListText(names.file_name, plan))) {
    files.RemoveFile(list_path);
    return "the frame list cannot be written";
  }
  const bool timed_out = ShellAndWait(
      *run.env.processes,
      FastSheetCommand(encoder, list_path, picks_path, plan, tile,
                       settings.columns, settings.rows, sheet),
      kSheetTimeLimit, kHidden, true);
  std::string picks;
  const bool picks_read = files.ReadWholeFile(picks_path, kLargestPicks, &picks);
  files.RemoveFile(list_path);
  files.RemoveFile(picks_path);

  if (timed_out)
    reason = "the fast run did not end in time";
  else if (files.FileExists(sheet) != Presence::kPresent)
    reason = "the fast run made no sheet";
  else if (!picks_read || !PicksMatchPlan(ReadPickedPts(picks), plan, tiles))
    reason = "the fast run did not take the planned frames";
  if (!reason.empty()) files.RemoveFile(sheet);
  return reason;
}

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

  if (settings.columns == 0 || settings.rows == 0 || path.empty() ||
      names.file_name.empty())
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
  const TileSize tile =
      TileSizeOf(settings.width, settings.rows, settings.columns);
  bool made = false;
  if (run.fast_sheet) {
    const std::string reason = TryFastSheet(run, encoder, report, path, names,
                                            settings, tile, sheet);
    made = reason.empty();
    log(made ? "......Method: fast (seek per tile)"
             : "......Method: specified (fast not possible: " + reason + ")");
  }
  // Only the sheet's existence afterwards tells whether the run worked.
  if (!made)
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
