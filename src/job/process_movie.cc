#include "job/process_movie.h"

#include <memory>
#include <mutex>
#include <vector>

#include "job/duration.h"
#include "job/fast_sheet.h"
#include "job/movie_rules.h"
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

// Windows hands a new child every inheritable handle of the whole process:
// a probe's pipe made on one thread while a sheet run starts on another
// would reach that sheet run too, and the probe's reads would wait for it.
// Killing switches a privilege of the whole process on and off. So the
// probes, the starts and the kills of a walk that runs several sheets at
// once take their turns under this lock (uncontended in a walk of one at a
// time).
std::mutex& ChildTurns() {
  static std::mutex turns;
  return turns;
}

class OneChildAtATime : public ProcessApiWrapper {
 public:
  using ProcessApiWrapper::ProcessApiWrapper;
  bool StartProcess(const StartRequest& request, StartedProcess* started,
                    uint32_t* error) override {
    std::lock_guard<std::mutex> turn(ChildTurns());
    return target()->StartProcess(request, started, error);
  }
  bool KillProcessById(uint32_t pid, uint32_t exit_code) override {
    std::lock_guard<std::mutex> turn(ChildTurns());
    return target()->KillProcessById(pid, exit_code);
  }
};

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
// The specified sheet command is run unless fast is given: then the fast
// run (see TryFastSheet) with its own files in the same folder.
struct FastAttempt;
bool MakeSheet(const RunState& run, const std::string& encoder,
               const std::string& path, const MovieNames& names,
               const RunSettings& settings, TileSize tile,
               const std::string& sheet, std::string* why,
               FastAttempt* fast = nullptr);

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
               const std::string& sheet, std::string* why, FastAttempt* fast) {
  FileSystem& files = *run.env.files;
  // A longer name would be cut by FFmpeg's picture writer: not asked for.
  if (PicturePathLength(names) > kLongestPicturePath) {
    *why = " (its folder's path is too long for FFmpeg's picture writer)";
    return false;
  }
  // The picture's folder lies beside the sheet: the sheet is a name there.
  const std::string folder_start = PictureFolderStart(names);
  const std::string sheet_name = sheet.substr(folder_start.size());
  std::vector<std::string> own_names = {kPictureName};
  if (fast != nullptr)
    own_names.insert(own_names.end(), {kListName, kPicksName});
  std::unique_ptr<HeldFolder> folder =
      files.HoldNewFolder(folder_start + kPictureFolderPrefix, own_names);
  if (folder == nullptr) {
    *why = " (no folder for FFmpeg's picture could be made beside the movie)";
    return false;
  }
  const std::string inside = folder->path() + kPathSeparator;
  const std::string picture = inside + kPictureName;
  ProgramEnd end;
  const double started = run.env.processes->MonotonicSeconds();
  OneChildAtATime processes(run.env.processes);
  bool picks_match = true;
  if (fast == nullptr) {
    ShellAndWait(processes,
                 SheetCommand(encoder, settings.begin, path, tile,
                              settings.columns, settings.rows, picture),
                 kSheetTimeLimit, kHidden, true, &end);
  } else if (!folder->WriteNewFile(
                 kListName, ConcatListText(path, fast->plan))) {
    fast->reason = "the frame list cannot be written";
  } else {
    ShellAndWait(processes,
                 FastSheetCommand(encoder, inside + kListName,
                                  inside + kPicksName, fast->plan, tile,
                                  settings.columns, settings.rows, picture),
                 kSheetTimeLimit, kHidden, true, &end);
    std::string picks;
    picks_match = folder->ReadWholeFile(kPicksName, kLargestPicks, &picks) &&
                  PicksMatchPlan(ReadPickedPts(picks), fast->plan, fast->tiles);
  }
  if (fast != nullptr) {
    folder->RemoveFile(kListName);
    folder->RemoveFile(kPicksName);
  }
  if (fast != nullptr && !fast->reason.empty()) {
    // Not run at all.
  } else if (!end.by_itself)
    *why = run.env.processes->MonotonicSeconds() - started >= kSheetTimeLimit
               ? " (FFmpeg was stopped at the limit of " +
                     std::to_string(kSheetTimeLimit) + " s)"
               : " (FFmpeg could not be started)";
  else if (end.status != 0)
    *why = " (FFmpeg ended with status " + std::to_string(end.status) + ")";
  uint64_t size = 0;
  const bool picture_made = end.by_itself && end.status == 0 &&
                            folder->FileSize(kPictureName, &size) && size > 0;
  if (fast != nullptr && fast->reason.empty()) {
    if (!end.by_itself)
      fast->reason =
          run.env.processes->MonotonicSeconds() - started >= kSheetTimeLimit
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
                    folder->RenameOut(kPictureName, sheet_name);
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
                  const MovieNames& names, const RunSettings& settings) {
  const ProbeFacts facts = ReadProbeFacts(report);
  FastPlan plan;
  plan.fallback = ProbeFallback(facts);
  if (plan.fallback.empty()) plan.fallback = NameFallback(path);
  if (!plan.fallback.empty()) return plan;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  // A listing holds some fifty bytes a packet: far more than the probe's
  // share is kept, and one that fills even that is not trusted (its last
  // lines would be missing or cut).
  DOSOutputs lister(*run.env.processes, *run.env.system,
                    DOSOutputs::kProbeTimeLimit, kListingKept);
  std::unique_lock<std::mutex> turn(ChildTurns());
  const std::string listing = lister.ExecuteCommand(
      ListingCommand(encoder, settings.begin, path, tiles, facts.video_codec));
  turn.unlock();
  if (listing.size() >= kListingKept) {
    plan.fallback = "the packet listing is too long";
    return plan;
  }
  return PlanFastSheet(ReadPacketListing(listing), *facts.start_us,
                       settings.begin, tiles, facts.length_us);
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

  // An existence test that cannot be answered counts as the movie missing.
  if (files.FileExists(path) != Presence::kPresent)
    FatalEnd(run, prefix + "...ERROR - Movie not found!!", kExitMovieMissing,
             "movie not found: " + path);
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

  // --skip-existing: a sheet made after the movie last changed is kept.
  int64_t sheet_time = 0, movie_time = 0;
  if (run.library.skip_existing &&
      files.ModifiedTime(names.stem + "_s.jpg", &sheet_time) &&
      files.ModifiedTime(path, &movie_time) && sheet_time > movie_time) {
    log("......Sheet is newer than the movie - Skipping");
    run.progress->MovieSkipped(
        path, names.name_without_extension + "_s.jpg is newer than the movie");
    return std::nullopt;
  }

  log("...Calculating length of movie (seconds)");
  const std::string encoder = EncoderPath(run.base_path);
  DOSOutputs probe(*run.env.processes, *run.env.system);
  std::unique_lock<std::mutex> turn(ChildTurns());
  const std::string report = probe.ExecuteCommand(ProbeCommand(encoder, path));
  turn.unlock();
  EndIfInterrupted(run, prefix + "...");

  const int32_t length = DurationToSeconds(DurationWindow(report));
  if (length < kShortestMovie)
    FatalEnd(
        run,
        prefix +
            "...ERROR - Movie length is too short: " + std::to_string(length),
        kExitMovieTooShort, NoLengthReason(run, probe, encoder, path, length));
  log("......Length is: " + std::to_string(length));

  if (std::optional<int32_t> begin = CorrectedBegin(
          settings.begin, length, settings.rows, settings.columns)) {
    settings.begin = *begin;
    log("......Warning - Start position (plus any extra grabs) is past the "
        "end of the file");
    log(".........Setting the begin value to: " + std::to_string(*begin));
  }

  log("...Generating thumbnail");
  SheetRun sheet_run{
      path,  prefix,    encoder, names, settings, tile, names.stem + "_s.jpg",
      false, FastPlan()};
  if (run.fast_sheet) {
    sheet_run.fast_asked = true;
    sheet_run.fast_plan = PlanFast(run, encoder, report, path, names, settings);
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
  if (sheet_run.fast_asked) {
    FastAttempt fast{sheet_run.fast_plan,
                     int64_t{settings.columns} * settings.rows,
                     sheet_run.fast_plan.fallback};
    if (fast.reason.empty())
      made = MakeSheet(run, encoder, path, sheet_run.names, settings, tile,
                       sheet, &why, &fast);
    if (!made) EndIfInterrupted(run, prefix + "......");
    log(made ? "......Method: fast (seek per tile)"
             : "......Method: specified (fast not possible: " + fast.reason +
                   ")");
  }
  why.clear();
  if (!made && !MakeSheet(run, encoder, path, sheet_run.names, settings, tile,
                          sheet, &why)) {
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
                 : why + "; to see FFmpeg's own reason, run by hand:\n  " +
                       CommandToRunByHand(SheetCommand(
                           encoder, settings.begin, path, tile,
                           settings.columns, settings.rows, sheet))));
  }
  log("......Successfully generated thumbnail: " + sheet);
  run.progress->MovieDone(path, sheet);
}

void RemoveStaleRunFolder(FileSystem& files, const std::string& folder) {
  files.RemoveAbandonedFolder(folder, {kPictureName, kListName, kPicksName});
}

void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix) {
  if (std::optional<SheetRun> sheet_run =
          PrepareMovie(run, path, settings, prefix))
    RunSheet(run, *sheet_run);
}

}  // namespace quelmo
