#include "job/process_movie.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "job/duration.h"
#include "job/fast_sheet.h"
#include "job/sheet_output.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"
#include "platform/command_line.h"
#include "proc/dos_outputs.h"
#include "proc/shell_and_wait.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

constexpr int kHidden = 0;
// The print of the frames a fast run kept is a few dozen bytes a frame.
constexpr size_t kLargestPicks = 1 << 20;
// The fast run's own files, inside the picture's folder beside its picture.
constexpr char kListName[] = "s.ffconcat";
constexpr char kPicksName[] = "s.picks";
constexpr int64_t kMicros = 1000000;  // a second

// Runs FFmpeg for the sheet and gives the picture the sheet's name; true
// when that worked. FFmpeg writes into a fresh folder of this run's own
// beside the movie: it refuses to overwrite a file (it is given no -y), so
// its picture's name must not be there when it starts, and a folder made in
// one step that fails on a name already there cannot hold anything planted,
// where a name only tested first could be taken in between. The picture
// replaces the sheet only when FFmpeg ended by itself with status 0 and left
// a picture that is not empty; the rename replaces a link of that name
// itself, never what it leads to. Otherwise an earlier sheet stays as it
// was. Either way nothing of the run is left behind: the folder is held
// from its making (see HeldFolder), so one swapped meanwhile for another or
// for a link is never reached, and only the run's own files are removed.
// When it did not, *why tells a person what went wrong, in brackets.
// The standard sheet command is run unless fast is given: then the fast
// run (see TryFastSheet) with its own files in the same folder.
struct FastAttempt;
struct LookAttempt;
bool MakeSheet(const RunState& run, const std::string& encoder,
               const std::string& path, const MovieNames& names,
               const RunSettings& settings, TileSize tile,
               const std::string& sheet, std::string* why,
               FastAttempt* fast = nullptr, LookAttempt* look = nullptr);

// The look's part of MakeSheet: its command and, when the frames are
// counted, how many the sheet holds (-1: not counted) and the time of the
// last of them in the movie.
struct LookAttempt {
  const MovieLook& movie;
  int64_t kept = -1;
  double last_time = 0;
};

// The fast run's part of MakeSheet: its files in the picture's folder and
// the test of its print. *reason (the empty text while all goes well) tells
// why its picture did not become the sheet.
struct FastAttempt {
  const FastPlan& plan;
  int64_t tiles;
  std::string reason;
};

bool MakeSheet(const RunState& run, const std::string& encoder,
               const std::string& path, const MovieNames& names,
               const RunSettings& settings, TileSize tile,
               const std::string& sheet, std::string* why, FastAttempt* fast,
               LookAttempt* look) {
  FileSystem& files = *run.env.files;
  // The picture's folder lies beside the sheet: the sheet is a name there.
  const std::string folder_start = SheetFolderStart(sheet);
  const std::string sheet_name = sheet.substr(folder_start.size());
  const std::string picture_name = PictureNameOf(run.output.format);
  // A longer name would be cut by FFmpeg's picture writer: not asked for.
  if ((run.output.Standard()
           ? PicturePathLength(names)
           : PicturePathLengthOf(folder_start, picture_name)) >
      kLongestPicturePath) {
    *why = " (its folder's path is too long for FFmpeg's picture writer)";
    return false;
  }
  const bool counted = look != nullptr && look->movie.count_frames;
  std::vector<std::string> own_names = {picture_name};
  if (fast != nullptr || counted)
    own_names.insert(own_names.end(), {kListName, kPicksName});
  for (const std::string& made : FoldersToMake(run.output, sheet))
    files.MakeFolder(made);
  uint32_t error = 0;
  std::unique_ptr<HeldFolder> folder = files.HoldNewFolder(
      folder_start + kPictureFolderPrefix, own_names, &error);
  if (folder == nullptr) {
    *why = error != 0 ? FolderNotWritableReason(folder_start,
                                                run.env.system->ErrorText(error))
                      : " (no folder for FFmpeg's picture could be made "
                        "beside the movie)";
    return false;
  }
  const std::string inside = folder->path() + kPathSeparator;
  const std::string picture = inside + picture_name;
  const std::string quality =
      QualityArguments(run.output.format, run.output.quality);
  ProgramEnd end;
  const int64_t started = run.env.clock->NowMicros();
  bool picks_match = true;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  if (fast == nullptr && look != nullptr) {
    ShellAndWait(
        *run.env.processes, *run.env.clock,
        WithPictureArguments(
            LookSheetCommand(
                encoder, settings.begin, path, tile, settings.columns,
                settings.rows, picture, look->movie,
                counted ? EncoderPathForm(inside + kPicksName) : ""),
            picture, quality),
        kSheetTimeLimit, kHidden, true, &end);
    std::string picks;
    if (counted && folder->ReadWholeFile(kPicksName, kLargestPicks, &picks)) {
      const std::vector<double> times = ReadPrintedTimes(picks);
      look->kept = std::min<int64_t>(static_cast<int64_t>(times.size()), tiles);
      if (look->kept > 0)
        look->last_time = settings.begin + times[look->kept - 1];
    }
  } else if (fast == nullptr) {
    ShellAndWait(*run.env.processes, *run.env.clock,
                 WithPictureArguments(
                     SheetCommand(encoder, settings.begin, path, tile,
                                  settings.columns, settings.rows, picture),
                     picture, quality),
                 kSheetTimeLimit, kHidden, true, &end);
  } else if (!folder->WriteNewFile(
                 kListName, ConcatListText(path, fast->plan))) {
    fast->reason = "the frame list cannot be written";
  } else {
    ShellAndWait(
        *run.env.processes, *run.env.clock,
        WithPictureArguments(
            FastSheetCommand(
                encoder, inside + kListName, inside + kPicksName, fast->plan,
                tile, settings.columns, settings.rows, picture,
                look == nullptr ? std::string()
                                : LookFilters(look->movie, tile,
                                              settings.columns, settings.rows,
                                              -1, "")),
            picture, quality),
        kSheetTimeLimit, kHidden, true, &end);
    std::string picks;
    picks_match = folder->ReadWholeFile(kPicksName, kLargestPicks, &picks) &&
                  PicksMatchPlan(ReadPickedPts(picks), fast->plan, fast->tiles);
    if (counted && picks_match) {
      const FastPlan& plan = fast->plan;
      look->kept = std::min<int64_t>(
          static_cast<int64_t>(ReadPickedPts(picks).size()), tiles);
      if (look->kept > 0)
        look->last_time =
            static_cast<double>(plan.entries[look->kept - 1].pts) * plan.num /
                plan.den -
            look->movie.start_us / 1e6;
    }
  }
  if (fast != nullptr || counted) {
    folder->RemoveFile(kListName);
    folder->RemoveFile(kPicksName);
  }
  if (fast != nullptr && !fast->reason.empty()) {
    // Not run at all.
  } else if (!end.by_itself)
    *why = run.env.clock->NowMicros() - started >= kSheetTimeLimit * kMicros
               ? " (FFmpeg was stopped at the limit of " +
                     std::to_string(kSheetTimeLimit) + " s)"
               : " (FFmpeg could not be started)";
  else if (end.status != 0)
    *why = " (FFmpeg ended with status " + std::to_string(end.status) + ")";
  uint64_t size = 0;
  const bool picture_made = end.by_itself && end.status == 0 &&
                            folder->FileSize(picture_name, &size) && size > 0;
  if (fast != nullptr && fast->reason.empty()) {
    if (!end.by_itself)
      fast->reason =
          run.env.clock->NowMicros() - started >= kSheetTimeLimit * kMicros
              ? "the fast run did not end in time"
              : "the fast run could not be started";
    else if (end.status != 0)
      fast->reason =
          "the fast run ended with status " + std::to_string(end.status);
    else if (!picture_made)
      fast->reason = "the fast run made no sheet";
    else if (!picks_match)
      fast->reason = "the fast run did not take the planned frames";
  }
  const bool made = picture_made && (fast == nullptr || fast->reason.empty()) &&
                    folder->RenameOut(picture_name, sheet_name);
  if (fast != nullptr && fast->reason.empty() && !made)
    fast->reason = "the fast sheet cannot be given its name";
  // The folder goes with its own files only (see HeldFolder).
  return made;
}

// A command line as a POSIX shell reads it back into the same arguments:
// each one between single quotes. Windows keeps the command as it stands.
std::string CommandToRunByHand(const std::string& command_line) {
  if constexpr (kWindows) return command_line;
  std::string text;
  for (const std::string& argument : SplitCommandLine(command_line)) {
    if (!text.empty()) text += ' ';
    text += SingleQuoted(argument);
  }
  return text;
}

// Why the length probe gave no length, in a person's words.
std::string NoLengthReason(const RunState& run, const DOSOutputs& probe,
                           const std::string& encoder, const std::string& path,
                           int32_t length) {
  if (!probe.Failure().empty()) {
    std::string why = probe.FailureCode() != 0
                          ? run.env.system->ErrorText(probe.FailureCode())
                          : probe.Failure();
    return "cannot start the encoder " + encoder + ": " + why +
           " (it must be a program you may run)";
  }
  if (length <= 0)
    return "the length of " + path +
           " cannot be read: FFmpeg's report holds no duration";
  return path + " is " + std::to_string(length) +
         " s long; the shortest movie is " + std::to_string(kShortestMovie) +
         " s";
}

// Bytes of the packet listing kept.
constexpr size_t kListingKept = size_t{16} << 20;

// The fast sheet's plan (see job/fast_sheet.h): the probe's facts, then a
// listing of the packets after the begin, a probe-like run with the probe's
// limit; a plan without entries says in fallback why it is not possible.
FastPlan PlanFast(const RunState& run, const std::string& encoder,
                  const std::string& report, const std::string& path,
                  const MovieNames& names, const RunSettings& settings,
                  int32_t step) {
  const ProbeFacts facts = ReadProbeFacts(report);
  FastPlan plan;
  plan.fallback = ProbeFallback(facts);
  if (plan.fallback.empty()) plan.fallback = NameFallback(path);
  if (!plan.fallback.empty()) return plan;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  // A listing holds some fifty bytes a packet: far more than the probe's
  // share is kept, and one that fills even that is not trusted (its last
  // lines would be missing or cut).
  DOSOutputs lister(*run.env.processes, *run.env.system, *run.env.clock,
                    DOSOutputs::kProbeTimeLimit, kListingKept);
  const std::string listing = lister.ExecuteCommand(
      ListingCommand(encoder, settings.begin, path, tiles, step));
  if (listing.size() >= kListingKept) {
    plan.fallback = "the packet listing is too long";
    return plan;
  }
  return PlanFastSheet(ReadPacketListing(listing), *facts.start_us,
                       settings.begin, tiles, facts.length_us, step);
}

// The look of this movie's sheet: the step after the begin correction, the
// tile's shape, the header's lines, whether to tone-map.
template <typename LogLine>
MovieLook LookOfMovie(const RunState& run, const std::string& report,
                      const std::string& path, const MovieNames& names,
                      const RunSettings& settings, int32_t length,
                      TileSize* tile, const LogLine& log) {
  MovieLook look;
  look.look = run.look;
  look.count_frames = run.count_frames;
  look.length = length;
  look.step = StepSeconds(run.look, length, settings.begin,
                          int64_t{settings.columns} * settings.rows);
  const StreamFacts facts = ReadStreamFacts(report);
  *tile = LookTileSize(run.look, facts, *tile);
  if (run.look.header) {
    uint64_t size = 0;
    run.env.files->FileSize(path, &size);
    look.header = HeaderLines(names.file_name, size, length, facts);
  }
  if (run.look.tonemap && facts.hdr) {
    look.tonemap = facts.has_zscale;
    log(facts.has_zscale ? "......HDR movie: tone-mapped"
                         : "......HDR movie: not tone-mapped (FFmpeg has no "
                           "zscale)");
  }
  look.font = FontPath(run.base_path);
  look.start_us = ReadProbeFacts(report).start_us.value_or(0);
  if (!run.look.Standard() && look.step != kSecondsBetweenFrames)
    log("......Seconds between frames: " + std::to_string(look.step));
  return look;
}

}  // namespace

std::optional<SheetRun> PrepareMovie(const RunState& run,
                                     const std::string& path,
                                     RunSettings& settings,
                                     const std::string& prefix) {
  FileSystem& files = *run.env.files;
  auto log = [&](const std::string& text) { Log(run, prefix + text); };

  EndIfInterrupted(run, prefix.empty() ? "..." : prefix);
  log(std::string(83, '-'));
  log("Movie file (with path): " + path);
  run.progress->MovieStarted(path);

  // An existence test that cannot be answered counts as the movie missing;
  // on Windows a device's name (CON.mp4) names no file, whatever is there.
  const bool device =
      kWindows && IsReservedDeviceName(MovieNamesOf(path).file_name);
  if (device || files.FileExists(path) != Presence::kPresent)
    FatalEnd(run, prefix + "...ERROR - Movie not found!!", kExitMovieMissing,
             "movie not found: " + path +
                 (device ? " (a name Windows keeps for a device)" : ""));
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
    run.progress->MovieSkipped(
        path, names.name_without_extension + ".jpg and " +
                  names.name_without_extension + "L.jpg lie beside it");
    return std::nullopt;
  }

  // A tile below one pixel each way is no size: FFmpeg reads 0 and
  // negative sizes as the movie's own.
  const TileSize tile =
      settings.columns == 0 || settings.rows == 0
          ? TileSize()
          : TileSizeOf(settings.width, settings.rows, settings.columns);
  if (settings.columns == 0 || settings.rows == 0 || path.empty() ||
      names.file_name.empty() || tile.width < 1 || tile.height < 1)
    FatalEnd(
        run, prefix + "...ERROR - Invalid commandline!!",
        kExitInvalidCommandLine,
        settings.columns == 0 || settings.rows == 0
            ? "invalid command line: the columns (-c) and the rows (-r) "
              "must both be given, and not 0"
        : names.file_name.empty() || path.empty()
            ? "invalid command line: no movie file name in the path " + path
            : "invalid command line: a frame of the sheet would be " +
                  std::to_string(tile.width) + "x" +
                  std::to_string(tile.height) +
                  " pixels; give a larger width (-w) or fewer columns "
                  "(-c) or rows (-r)");

  // --skip-existing: a sheet made after the movie last changed is kept. A
  // movie dated ahead of the present tells no change by its date (a sheet
  // made now is older than that): its sheet is kept once it is there.
  int64_t sheet_time = 0, movie_time = 0, present = 0;
  if (run.library.skip_existing &&
      files.ModifiedTime(SheetPathOf(run.output, names), &sheet_time) &&
      files.ModifiedTime(path, &movie_time)) {
    if (sheet_time > movie_time) {
      log("......Sheet is newer than the movie - Skipping");
      run.progress->MovieSkipped(
          path, names.name_without_extension + SheetEnding(run.output.format) +
                    " is newer than the movie");
      return std::nullopt;
    }
    if (files.PresentTime(&present) && movie_time > present) {
      log("......Sheet is there and the movie is dated ahead - Skipping");
      run.progress->MovieSkipped(
          path, names.name_without_extension + SheetEnding(run.output.format) +
                    " is there and the movie is dated ahead");
      return std::nullopt;
    }
  }

  log("...Calculating length of movie (seconds)");
  const std::string encoder = EncoderPath(run.base_path);
  DOSOutputs probe(*run.env.processes, *run.env.system, *run.env.clock);
  const std::string report = probe.ExecuteCommand(ProbeCommand(encoder, path));
  EndIfInterrupted(run, prefix + "...");

  const int32_t length = DurationToSeconds(DurationWindow(report));
  if (length < kShortestMovie)
    FatalEnd(
        run,
        prefix +
            "...ERROR - Movie length is too short: " + std::to_string(length),
        kExitMovieTooShort, NoLengthReason(run, probe, encoder, path, length));
  log("......Length is: " + std::to_string(length));

  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const int32_t step = StepSeconds(run.look, length, settings.begin, tiles);
  if (std::optional<int32_t> begin =
          run.look.Standard()
              ? CorrectedBegin(settings.begin, length, settings.rows,
                               settings.columns)
              : CorrectedBeginForStep(settings.begin, length, tiles, step)) {
    settings.begin = *begin;
    log("......Warning - Start position (plus any extra grabs) is past the "
        "end of the file");
    log(".........Setting the begin value to: " + std::to_string(*begin));
  }

  log("...Generating thumbnail");
  SheetRun sheet_run{path,
                     prefix,
                     encoder,
                     names,
                     settings,
                     tile,
                     SheetPathOf(run.output, names),
                     false,
                     FastPlan(),
                     MovieLook()};
  if (!run.look.Standard() || run.count_frames)
    sheet_run.look = LookOfMovie(run, report, path, names, settings, length,
                                 &sheet_run.tile, log);
  if (run.fast_sheet) {
    sheet_run.fast_asked = true;
    if (run.look.timestamps)
      sheet_run.fast_plan.fallback =
          "the time on the tiles is read from the sheet command's frames";
    else
      sheet_run.fast_plan = PlanFast(run, encoder, report, path, names,
                                     settings, sheet_run.look.step);
  }
  return sheet_run;
}

void RunSheet(const RunState& run, const SheetRun& sheet_run) {
  const std::string& path = sheet_run.path;
  const std::string& prefix = sheet_run.prefix;
  const std::string& encoder = sheet_run.encoder;
  const RunSettings& settings = sheet_run.settings;
  const TileSize& tile = sheet_run.tile;
  const std::string& sheet = sheet_run.sheet;
  auto log = [&](const std::string& text) { Log(run, prefix + text); };
  std::string why;
  bool made = false;
  const bool look_asked = !sheet_run.look.Standard() ||
                          sheet_run.look.step != kSecondsBetweenFrames;
  LookAttempt look{sheet_run.look};
  if (sheet_run.fast_asked) {
    FastAttempt fast{sheet_run.fast_plan,
                     int64_t{settings.columns} * settings.rows,
                     sheet_run.fast_plan.fallback};
    if (fast.reason.empty())
      made = MakeSheet(run, encoder, path, sheet_run.names, settings, tile,
                       sheet, &why, &fast, look_asked ? &look : nullptr);
    if (!made) EndIfInterrupted(run, prefix + "......");
    log(made ? "......Method: fast (seek per tile)"
             : "......Method: standard (fast not possible: " + fast.reason +
                   ")");
  }
  why.clear();
  if (!made && !MakeSheet(run, encoder, path, sheet_run.names, settings, tile,
                          sheet, &why, nullptr, look_asked ? &look : nullptr)) {
    EndIfInterrupted(run, prefix + "......");
    // A folder in the sheet's place is no fault of FFmpeg's.
    const bool folder_there =
        run.env.files->FolderExists(sheet) == Presence::kPresent;
    FatalEnd(
        run,
        prefix + "......ERROR - Failed to generate the thumbnail: " + sheet,
        kExitSheetNotMade,
        "the sheet " + sheet + " was not written" +
            (folder_there
                 ? std::string(
                       ": a folder has its name; move or rename that folder")
             : IsFolderNotWritable(why) ? why
                 : why + "; to see FFmpeg's own reason, run by hand:\n  " +
                       CommandToRunByHand(WithPictureArguments(
                           LookSheetCommand(encoder, settings.begin, path, tile,
                                            settings.columns, settings.rows,
                                            sheet, sheet_run.look, ""),
                           sheet,
                           QualityArguments(run.output.format,
                                            run.output.quality)))));
  }
  log("......Successfully generated thumbnail: " + sheet);
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  if (look.kept >= 0 && look.kept < tiles) {
    const std::string ends_at = ShortTimeText(ShortSheetEnd(
        look.last_time, sheet_run.look.step, sheet_run.look.length));
    if (!run.look.Standard())
      log("......Warning - The sheet holds " + std::to_string(look.kept) +
          " of " + std::to_string(tiles) + " frames: the movie ends at " +
          ends_at);
    ++*run.short_sheets;
    run.progress->SheetShort(path, look.kept, tiles, ends_at);
  }
  run.progress->MovieDone(path, sheet);
}

void RemoveStaleRunFolder(FileSystem& files, const std::string& folder) {
  files.RemoveAbandonedFolder(
      folder, {kPictureName, PictureNameOf(SheetFormat::kPng),
               PictureNameOf(SheetFormat::kWebp), kListName, kPicksName});
}

void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix) {
  if (std::optional<SheetRun> sheet_run =
          PrepareMovie(run, path, settings, prefix))
    RunSheet(run, *sheet_run);
}

}  // namespace quelmo
