/*
 * Runs the sheet command in a fresh folder, reads the frame times it printed if they are to be
 * counted, and words the failure when no sheet comes of it. RunStandardSheet makes one attempt, or
 * a second without tone mapping, and returns how the last one ended. EndWithoutSheet takes that
 * outcome and ends the program with a reason. Both look for an interruption before they blame
 * FFmpeg.
 */
#include "job/standard_sheet.h"

#include <algorithm>
#include <string>
#include <vector>

#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "job/sheet_output.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

// The sheet command, with look's filters and step; with the frames counted
// from its print into counted.
FolderRun RunSheetCommand(const RunState& run, const SheetRun& sheet_run,
                          const std::string& movie, const MovieLook& look,
                          CountedFrames& counted) {
  const RunSettings& settings = sheet_run.settings;
  // Widened before the multiplication, so the product is not worked out in int.
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const bool counts = look.count_frames;
  FolderWork work;
  // Names the print as one of the run's own files in that folder; without counting there is none.
  if (counts) work.own_names = {kPicksName};
  // The command is built in a callback because the picture's path is handed in by the folder run.
  // It captures locals by reference, so it must not outlive this call.
  work.command = [&](const std::string& picture) {
    return LookSheetCommand(sheet_run.encoder, settings.begin, movie,
                            sheet_run.tile, settings.columns, settings.rows,
                            picture, look, counts ? kPicksName : "");
  };
  // Only gathers the count and never turns the picture down: if the print cannot be read, kept
  // stays -1 and the check still returns true.
  work.check = [&](HeldFolder& folder) {
    std::string picks;
    if (counts && folder.ReadWholeFile(kPicksName, kLargestPicks, &picks)) {
      counted.times = ReadPrintedTimes(picks);
      const std::vector<double>& times = counted.times;
      // More times may be printed than the sheet has tiles. With 4 tiles, begin 60 and times 0,
      // 10, 20, 30, 40, kept is 4 and last_time is 60 + 30 = 90.
      counted.kept =
          std::min<int64_t>(static_cast<int64_t>(times.size()), tiles);
      // With no frames, kept - 1 would index before the first time.
      if (counted.kept > 0)
        counted.last_time = settings.begin + times[counted.kept - 1];
    }
    return true;
  };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

// Why the sheet command's picture did not become the sheet, for a person,
// in brackets; empty when FFmpeg gave no sign.
std::string SheetCommandWhy(const FolderRun& outcome) {
  switch (outcome.end) {
    case FolderRunEnd::kPathTooLong:
      return " (its folder's path is too long for FFmpeg's picture writer)";
    case FolderRunEnd::kNoFolder:
      // A reason from the folder run is more exact than the general words below.
      if (!outcome.why.empty()) return outcome.why;
      return " (no folder for FFmpeg's picture could be made beside the "
             "movie)";
    case FolderRunEnd::kTimedOut:
      return " (FFmpeg was stopped at the limit of " +
             std::to_string(kSheetTimeLimit) + " s)";
    case FolderRunEnd::kNotStarted:
      return " (FFmpeg could not be started)";
    case FolderRunEnd::kNotNarrowed:
      return " (its picture's read rights could not be narrowed to the "
             "movie's)";
    case FolderRunEnd::kFailed:
      return " (FFmpeg ended with status " + std::to_string(outcome.status) +
             ")";
    default:
      return std::string();
  }
}

}  // namespace

FolderRun RunStandardSheet(const RunState& run, const SheetRun& sheet_run,
                           const std::string& movie, CountedFrames* counted) {
  FolderRun standard =
      RunSheetCommand(run, sheet_run, movie, sheet_run.look, *counted);
  // Only a failed command or a missing picture can be laid to the filters; a time-out or a missing
  // folder is returned as it is.
  if (sheet_run.look.tonemap && (standard.end == FolderRunEnd::kFailed ||
                                 standard.end == FolderRunEnd::kNoPicture)) {
    // Comes before the warning, so that an interrupted run is not logged as failed tone mapping
    // and started again.
    EndIfInterrupted(run, sheet_run.prefix + "......");
    Log(run, sheet_run.prefix +
                 "......Warning - Tone mapping failed: the sheet is made "
                 "without it");
    // A copy, since sheet_run is const; the rest of the look stays as asked.
    MovieLook untoned = sheet_run.look;
    untoned.tonemap = false;
    // A fresh count, so nothing from the first attempt is left if the second one's print cannot be
    // read.
    CountedFrames untoned_counted;
    standard = RunSheetCommand(run, sheet_run, movie, untoned, untoned_counted);
    *counted = untoned_counted;
  }
  return standard;
}

void EndWithoutSheet(const RunState& run, const SheetRun& sheet_run,
                     const FolderRun& standard) {
  const RunSettings& settings = sheet_run.settings;
  const std::string& sheet = sheet_run.sheet;
  EndIfInterrupted(run, sheet_run.prefix + "......");
  // A folder in the sheet's place is no fault of FFmpeg's.
  const bool folder_there =
      run.env.files->FolderExists(sheet) == Presence::kPresent;
  // The first reason that holds wins: a folder in the way, a folder that cannot be written, the
  // time limit, then the rest. Only the last adds a command to run by hand. That command writes
  // straight to the sheet's path, prints no frame times and carries the quality arguments. On a
  // time-out, --fast is suggested only if it was not already asked for.
  FatalEnd(
      run,
      sheet_run.prefix +
          "......ERROR - Failed to generate the thumbnail: " + sheet,
      kExitSheetNotMade,
      "the sheet " + sheet + " was not written" +
          (folder_there
               ? std::string(
                     ": a folder has its name; move or rename that folder")
           : IsFolderNotWritable(standard.why) ? standard.why
           : standard.end == FolderRunEnd::kTimedOut
               ? SheetCommandWhy(standard) + ": " +
                     (sheet_run.fast_asked ? "" : "--fast or ") +
                     "fewer tiles (-c, -r) would make it fit"
               : SheetCommandWhy(standard) +
                     "; to see FFmpeg's own reason, run by hand:\n  " +
                     CommandToRunByHand(WithPictureArguments(
                         LookSheetCommand(sheet_run.encoder, settings.begin,
                                          sheet_run.path, sheet_run.tile,
                                          settings.columns, settings.rows,
                                          sheet, sheet_run.look, ""),
                         sheet,
                         QualityArguments(run.output.format,
                                          run.output.quality)))));
}

}  // namespace quelmo
