#include "job/process_movie.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job/duration.h"
#include "job/fast_parallel.h"
#include "job/fast_sheet.h"
#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "job/key_frames.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"
#include "job/sheet_output.h"
#include "job/sheet_place.h"
#include "proc/dos_outputs.h"
#include "proc/shell_and_wait.h"
#include "state/cores_taken.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

constexpr int kHidden = 0;
// The print of the frames a run kept is a few dozen bytes a frame.
constexpr size_t kLargestPicks = 1 << 20;
// The runs' own files, inside the picture's folder beside its picture.
constexpr char kListName[] = "s.ffconcat";
constexpr char kPicksName[] = "s.picks";

// How a sheet run into a fresh folder ended.
enum class FolderRunEnd {
  kMade,               // its picture became the sheet
  kPathTooLong,        // FFmpeg's picture writer would cut the picture's path
  kNoFolder,           // no folder could be made beside the movie
  kInputUnwritten,     // one of the run's own files could not be written
  kTimedOut,           // stopped at the limit
  kBeforeTimedOut,     // a run before it was stopped at the limit
  kBeforeNotStarted,   // a run before it could not be started or watched
  kBeforeFailed,       // a run before it ended with a status other than 0
  kBeforeCheckFailed,  // the check after the runs before it said no
  kNotStarted,         // could not be started or watched
  kFailed,             // ended by itself with a status other than 0
  kNoPicture,          // left no picture, or an empty one
  kCheckFailed,        // the check after the run said no
  kNotRenamed,         // the picture could not take the sheet's name
  kNotNarrowed,        // its readers could not be narrowed to the movie's
};

struct FolderRun {
  FolderRunEnd end = FolderRunEnd::kMade;
  uint32_t status = 0;  // FFmpeg's, for kFailed and kBeforeFailed
  std::string why;      // kNoFolder: the system's reason, when it gave one
  bool made() const { return end == FolderRunEnd::kMade; }
};

// One sheet run of FFmpeg: its own files besides the picture, those of them
// written before it starts, its command given the picture's name, and the
// check of the folder after it. Runs before it, when it has any, go at once,
// each on a thread of its own, and share its time limit; it starts only when
// every one of them ended by itself with status 0 and their check agreed.
// Every run starts inside the folder and is given the names of the files
// in it as they stand, relative (in the lists too): FFmpeg reaches no file
// through the folder's path, which a folder swapped for a link would lead
// elsewhere. The movie is named by a full path (see MovieForFolderRuns).
struct FolderWork {
  std::vector<std::string> own_names;
  // Name and text of each.
  std::function<std::vector<std::pair<std::string, std::string>>()> inputs;
  std::vector<std::function<std::string()>> before;
  std::function<bool(HeldFolder& folder)> before_check;
  std::function<void()> before_ended;  // once every run before it ended
  std::function<std::string(const std::string& picture)> command;
  std::function<bool(HeldFolder& folder)> check;
};

// The movie's path as the runs inside the picture's folder are given it: a
// relative path is joined to this program's own working folder (it would
// lead into the picture's folder from there); the path as it stands when
// that cannot be had.
std::string MovieForFolderRuns(const RunState& run, const std::string& path) {
  std::string full;
  return run.env.files->FullPath(path, &full) ? full : path;
}

// The runs before a work's command, all at once; how they ended (kMade: each
// by itself with status 0, and the check agreed), the status of the first
// that failed, and the whole seconds of the limit left for the command.
FolderRunEnd RunBefore(const RunState& run, const FolderWork& work,
                       HeldFolder& folder, uint32_t* status,
                       int32_t* time_left) {
  const int64_t start = run.env.clock->NowMicros();
  const StartFolder inside = folder.start_folder();
  std::vector<ProgramEnd> ends(work.before.size());
  std::vector<std::thread> runs;
  for (size_t j = 0; j < work.before.size(); ++j)
    runs.emplace_back([&run, &ends, &inside, j, command = work.before[j]()] {
      ShellAndWait(*run.env.processes, *run.env.clock, command, kSheetTimeLimit,
                   kHidden, true, &ends[j], inside);
    });
  for (std::thread& thread : runs) thread.join();
  if (work.before_ended) work.before_ended();
  for (const ProgramEnd& end : ends) {
    if (!end.by_itself)
      return end.timed_out ? FolderRunEnd::kBeforeTimedOut
                           : FolderRunEnd::kBeforeNotStarted;
    if (end.status != 0) {
      *status = end.status;
      return FolderRunEnd::kBeforeFailed;
    }
  }
  if (!work.before_check(folder)) return FolderRunEnd::kBeforeCheckFailed;
  // What is left of the limit, in whole seconds: the worst case of the whole
  // is one limit, as for a single run.
  const int64_t spent = run.env.clock->NowMicros() - start;
  *time_left = static_cast<int32_t>(
      (int64_t{kSheetTimeLimit} * 1000000 - spent) / 1000000);
  return *time_left >= 1 ? FolderRunEnd::kMade : FolderRunEnd::kTimedOut;
}

// Runs FFmpeg for the sheet and gives the picture the sheet's name. FFmpeg
// writes into a fresh folder of this run's own beside the movie: it refuses
// to overwrite a file (it is given no -y), so its picture's name must not be
// there when it starts, and a folder made in one step that fails on a name
// already there cannot hold anything planted, where a name only tested
// first could be taken in between. The picture replaces the sheet only when
// FFmpeg ended by itself with status 0, left a picture that is not empty and
// the check agreed; the rename replaces a link of that name itself, never
// what it leads to. Otherwise an earlier sheet stays as it was. Either way
// nothing of the run is left behind: the folder is held from its making
// (see HeldFolder), so one swapped meanwhile for another or for a link is
// never reached, and only the run's own files are removed.
FolderRun RunIntoFreshFolder(const RunState& run, const std::string& movie,
                             const MovieNames& names, const std::string& sheet,
                             const FolderWork& work) {
  FolderRun outcome;
  auto ended = [&](FolderRunEnd end) {
    outcome.end = end;
    return outcome;
  };
  // The picture's folder lies beside the sheet: the sheet is a name there.
  const std::string folder_start = SheetFolderStart(sheet);
  const std::string sheet_name = sheet.substr(folder_start.size());
  const std::string picture_name = PictureNameOf(run.output.format);
  // A longer name would be cut by FFmpeg's picture writer: not asked for.
  if ((run.output.Standard()
           ? PicturePathLength(names)
           : PicturePathLengthOf(folder_start, picture_name)) >
      kLongestPicturePath)
    return ended(FolderRunEnd::kPathTooLong);
  std::vector<std::string> own_names = {picture_name};
  own_names.insert(own_names.end(), work.own_names.begin(),
                   work.own_names.end());
  for (const std::string& made : FoldersToMake(run.output, sheet))
    run.env.files->MakeFolder(made);
  uint32_t error = 0;
  std::unique_ptr<HeldFolder> folder = run.env.files->HoldNewFolder(
      folder_start + kPictureFolderPrefix, own_names, &error);
  if (folder == nullptr) {
    if (error != 0)
      outcome.why = FolderNotWritableReason(folder_start,
                                            run.env.system->ErrorText(error));
    return ended(FolderRunEnd::kNoFolder);
  }
  bool written = true;
  if (work.inputs)
    for (const auto& [name, text] : work.inputs())
      written = written && folder->WriteNewFile(name, text);
  FolderRunEnd before_end = FolderRunEnd::kMade;
  int32_t time_limit = kSheetTimeLimit;
  if (written && !work.before.empty())
    before_end = RunBefore(run, work, *folder, &outcome.status, &time_limit);
  ProgramEnd end;
  bool checked = false;
  if (written && before_end == FolderRunEnd::kMade) {
    ShellAndWait(*run.env.processes, *run.env.clock,
                 WithPictureArguments(
                     work.command(picture_name), picture_name,
                     QualityArguments(run.output.format, run.output.quality)),
                 time_limit, kHidden, true, &end, folder->start_folder());
    checked = work.check(*folder);
  }
  for (const std::string& name : work.own_names) folder->RemoveFile(name);
  uint64_t size = 0;
  if (!written)
    outcome.end = FolderRunEnd::kInputUnwritten;
  else if (before_end != FolderRunEnd::kMade)
    return ended(before_end);
  else if (!end.by_itself)
    outcome.end =
        end.timed_out ? FolderRunEnd::kTimedOut : FolderRunEnd::kNotStarted;
  else if (end.status != 0)
    outcome.end = FolderRunEnd::kFailed;
  else if (!folder->FileSize(picture_name, &size) || size == 0)
    outcome.end = FolderRunEnd::kNoPicture;
  else if (!checked)
    outcome.end = FolderRunEnd::kCheckFailed;
  // Nobody reads the sheet who may not read the movie.
  else if (!folder->KeepReadersOf(picture_name, movie))
    outcome.end = FolderRunEnd::kNotNarrowed;
  else if (!folder->RenameOut(picture_name, sheet_name))
    outcome.end = FolderRunEnd::kNotRenamed;
  outcome.status = end.status;
  // The folder goes with its own files only (see HeldFolder).
  return outcome;
}

// The frames a sheet holds, when they are counted: how many (-1: not
// counted) and the time of the last of them in the movie.
struct LookAttempt {
  const MovieLook& movie;
  int64_t kept = -1;
  double last_time = 0;
  std::vector<double> times;  // each kept frame's own time after the seek
};

// The sheet command, with the look's filters and step when one is asked
// for; with the frames counted from its print into look.
FolderRun RunSheetCommand(const RunState& run, const SheetRun& sheet_run,
                          const std::string& movie, LookAttempt& look) {
  const RunSettings& settings = sheet_run.settings;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const bool counted = look.movie.count_frames;
  FolderWork work;
  if (counted) work.own_names = {kPicksName};
  work.command = [&](const std::string& picture) {
    return LookSheetCommand(sheet_run.encoder, settings.begin, movie,
                            sheet_run.tile, settings.columns, settings.rows,
                            picture, look.movie, counted ? kPicksName : "");
  };
  work.check = [&](HeldFolder& folder) {
    std::string picks;
    if (counted && folder.ReadWholeFile(kPicksName, kLargestPicks, &picks)) {
      look.times = ReadPrintedTimes(picks);
      const std::vector<double>& times = look.times;
      look.kept = std::min<int64_t>(static_cast<int64_t>(times.size()), tiles);
      if (look.kept > 0) look.last_time = settings.begin + times[look.kept - 1];
    }
    return true;
  };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

// The fast run through several decoders (see job/fast_parallel.h): each
// batch's list in the folder and its print checked against its part of the
// plan, then the tiling run over the batches' frames.
FolderRun RunFastBatches(const RunState& run, const SheetRun& sheet_run,
                         const std::string& movie, const FastDecoders& choice,
                         CoresTaken& taken) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const std::vector<FastBatch> batches =
      FastBatches(static_cast<int64_t>(plan.entries.size()), choice.decoders);
  FolderWork work;
  for (int j = 0; j < static_cast<int>(batches.size()); ++j)
    for (const std::string& name :
         {BatchListName(j), BatchPicksName(j), BatchFramesName(j)})
      work.own_names.push_back(name);
  work.own_names.push_back(kTilesListName);
  work.inputs = [&] {
    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> frames;
    for (int j = 0; j < static_cast<int>(batches.size()); ++j) {
      inputs.push_back({BatchListName(j),
                        ConcatListText(movie, BatchPlan(plan, batches[j]))});
      frames.push_back(BatchFramesName(j));
    }
    inputs.push_back({kTilesListName, TilesListText(frames)});
    return inputs;
  };
  for (int j = 0; j < static_cast<int>(batches.size()); ++j)
    work.before.push_back([&, j] {
      return FastBatchCommand(sheet_run.encoder, choice.threads,
                              BatchListName(j), BatchPicksName(j),
                              BatchPlan(plan, batches[j]), batches[j],
                              sheet_run.tile, BatchFramesName(j));
    });
  work.before_check = [&](HeldFolder& folder) {
    for (int j = 0; j < static_cast<int>(batches.size()); ++j) {
      std::string picks;
      if (!folder.ReadWholeFile(BatchPicksName(j), kLargestPicks, &picks) ||
          !BatchPicksMatch(ReadPickedPts(picks), plan, batches[j], tiles))
        return false;
    }
    return true;
  };
  work.before_ended = [&] { taken.GiveBack(); };
  work.command = [&](const std::string& picture) {
    return FastTilesCommand(sheet_run.encoder, kTilesListName, plan,
                            settings.columns, settings.rows, picture);
  };
  work.check = [](HeldFolder&) { return true; };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

// The fast run (see job/fast_sheet.h): the plan's list in the folder, a
// check of the frames its print shows against the plan. look, when given,
// puts its filters after the frame choice and takes the count. Without a
// look, a JPEG sheet of 8-bit 4:2:0 frames goes through several decoders
// where the cores allow (decoders tells how many; 1: the single run).
FolderRun RunFastSheet(const RunState& run, const SheetRun& sheet_run,
                       const std::string& movie, LookAttempt* look,
                       int* decoders) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  *decoders = 1;
  if (look == nullptr && run.output.format == SheetFormat::kJpg &&
      BatchesKeepThePixels(sheet_run.pixel_format)) {
    const int64_t entries = static_cast<int64_t>(plan.entries.size());
    // Under --jobs the sheet run holds a core: the others are taken from
    // the walk's budget, as many as are free.
    const int machine = run.env.system->CoreCount();
    CoresTaken taken(
        run.cores,
        ChooseDecoders(machine, entries, sheet_run.frame_pixels, run.decoders)
                .decoders -
            1);
    const int cores = run.cores != nullptr ? 1 + taken.count() : machine;
    const FastDecoders choice =
        ChooseDecoders(cores, entries, sheet_run.frame_pixels, run.decoders);
    if (choice.decoders >= 2) {
      *decoders = choice.decoders;
      return RunFastBatches(run, sheet_run, movie, choice, taken);
    }
  }
  FolderWork work;
  work.own_names = {kListName, kPicksName};
  work.inputs = [&] {
    return std::vector<std::pair<std::string, std::string>>{
        {kListName, ConcatListText(movie, plan)}};
  };
  work.command = [&](const std::string& picture) {
    return FastSheetCommand(
        sheet_run.encoder, kListName, kPicksName, plan, sheet_run.tile,
        settings.columns, settings.rows, picture,
        look == nullptr ? std::string()
                        : LookFilters(look->movie, sheet_run.tile,
                                      settings.columns, settings.rows, -1, ""));
  };
  work.check = [&](HeldFolder& folder) {
    std::string picks;
    if (!folder.ReadWholeFile(kPicksName, kLargestPicks, &picks)) return false;
    const std::vector<int64_t> picked = ReadPickedPts(picks);
    if (!PicksMatchPlan(picked, plan, tiles)) return false;
    if (look != nullptr && look->movie.count_frames) {
      look->kept =
          std::min<int64_t>(static_cast<int64_t>(picked.size()), tiles);
      if (look->kept > 0)
        look->last_time =
            static_cast<double>(plan.entries[look->kept - 1].pts) * plan.num /
                plan.den -
            look->movie.start_us / 1e6;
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

// Why the fast run's picture did not become the sheet, for the log.
std::string FastReason(const FolderRun& outcome) {
  switch (outcome.end) {
    case FolderRunEnd::kPathTooLong:
      return "its folder's path is too long for FFmpeg's picture writer";
    case FolderRunEnd::kNoFolder:
      return "no folder for its picture could be made";
    case FolderRunEnd::kInputUnwritten:
      return "the frame list cannot be written";
    case FolderRunEnd::kTimedOut:
      return "the fast run did not end in time";
    case FolderRunEnd::kNotStarted:
      return "the fast run could not be started";
    case FolderRunEnd::kFailed:
      return "the fast run ended with status " + std::to_string(outcome.status);
    case FolderRunEnd::kNoPicture:
      return "the fast run made no sheet";
    case FolderRunEnd::kCheckFailed:
      return "the fast run did not take the planned frames";
    case FolderRunEnd::kBeforeTimedOut:
      return "the decoders did not end in time";
    case FolderRunEnd::kBeforeNotStarted:
      return "a decoder could not be started";
    case FolderRunEnd::kBeforeFailed:
      return "a decoder ended with status " + std::to_string(outcome.status);
    case FolderRunEnd::kBeforeCheckFailed:
      return "a decoder did not take the planned frames";
    case FolderRunEnd::kNotRenamed:
      return "the fast sheet cannot be given its name";
    case FolderRunEnd::kNotNarrowed:
      return "the fast sheet cannot be kept from those who may not read the "
             "movie";
    default:
      return std::string();
  }
}

// A fast run (the single one, its decoders or their tiling run) stopped at
// the limit: it decoded only each tile's own group, and the sheet command,
// which decodes every frame from the begin, cannot do better in a limit of
// its own, so it is not started. The sheet ends with what would make it fit.
// A batch stopped there counts the same: every batch reads its share of the
// same frames from the same seeks, and they share the one limit.
void EndIfFastRunTimedOut(const RunState& run, const SheetRun& sheet_run,
                          const FolderRun& fast, const std::string& method) {
  if (fast.end != FolderRunEnd::kTimedOut &&
      fast.end != FolderRunEnd::kBeforeTimedOut)
    return;
  const std::string limit = std::to_string(kSheetTimeLimit) + " s";
  Log(run, sheet_run.prefix + "......Method: " + method +
               ", stopped at the limit of " + limit +
               ": the standard sheet cannot do better and is not tried");
  FatalEnd(
      run,
      sheet_run.prefix +
          "......ERROR - Failed to generate the thumbnail: " + sheet_run.sheet,
      kExitSheetNotMade,
      "the sheet " + sheet_run.sheet +
          " was not written: the sheet run was stopped at the limit of " +
          limit + "; fewer tiles (-c, -r)" +
          (sheet_run.key_frames ? "" : " or --keyframes") +
          " would make it fit");
}

// A sheet larger than FFmpeg writes in the run's format is refused as the
// command line that asked for it (facts: see SheetSizeProblem).
void EndIfTooLarge(const RunState& run, const RunSettings& settings,
                   const StreamFacts* facts, const std::string& prefix) {
  if (std::optional<std::string> problem =
          SheetSizeProblem(run.look, run.output.format, settings, facts))
    FatalEnd(run, prefix + "...ERROR - Invalid commandline!!",
             kExitInvalidCommandLine, "invalid command line: " + *problem);
}

// Why the length probe gave no length, in a person's words.
std::string NoLengthReason(const RunState& run, const DOSOutputs& probe,
                           const std::string& encoder, const std::string& path,
                           const std::string& window, int32_t length) {
  if (!probe.Failure().empty()) {
    std::string why = probe.FailureCode() != 0
                          ? run.env.system->ErrorText(probe.FailureCode())
                          : probe.Failure();
    return "cannot start the encoder " + encoder + ": " + why +
           " (it must be a program you may run)";
  }
  // A movie shorter than a second has its duration "00:00:00".
  if (length <= 0 && !IsDurationText(window))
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
// With key, the key-frame sheet's plan (see job/key_frames.h) instead.
FastPlan PlanFast(const RunState& run, const std::string& encoder,
                  const std::string& report, const std::string& path,
                  const RunSettings& settings, int32_t step,
                  KeyFramePlan* key = nullptr) {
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
  const std::string listing = lister.ExecuteCommand(ListingCommand(
      encoder, settings.begin, path, tiles, step, facts.video_codec));
  if (listing.size() >= kListingKept) {
    plan.fallback = "the packet listing is too long";
    return plan;
  }
  if (key != nullptr) {
    *key = PlanKeyFrameSheet(ReadPacketListing(listing), *facts.start_us,
                             settings.begin, tiles, step, facts.length_us);
    return key->plan;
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
  look.count_frames = run.count_frames || run.look.skip_blank;
  look.length = length;
  look.step = StepSeconds(run.look, length, settings.begin,
                          int64_t{settings.columns} * settings.rows);
  const StreamFacts facts = ReadStreamFacts(report);
  *tile = LookTileSize(run.look, facts, *tile);
  if (run.look.keep_aspect && !IsMovieAspect(facts))
    log("......Warning - Display aspect " + AspectText(facts) +
        " is beyond a movie's: the tiles keep the standard shape");
  look.frame_seconds = FrameSeconds(facts.fps);
  look.pixel_format = facts.pixel_format;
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

  // TileSizeOf divides by both counts: no tile without them.
  const TileSize tile =
      settings.columns == 0 || settings.rows == 0
          ? TileSize()
          : TileSizeOf(settings.width, settings.rows, settings.columns);
  if (std::optional<std::string> problem =
          SettingsProblem(settings.columns, settings.rows, path, names, tile))
    FatalEnd(run, prefix + "...ERROR - Invalid commandline!!",
             kExitInvalidCommandLine, "invalid command line: " + *problem);
  if (!run.output.place.empty())
    if (std::optional<std::string> problem =
            SheetPlaceProblem(files, path, SheetPathOf(run.output, names)))
      FatalEnd(run, prefix + "...ERROR - Invalid commandline!!",
               kExitInvalidCommandLine, "invalid command line: " + *problem);
  EndIfTooLarge(run, settings, nullptr, prefix);

  // --skip-existing: a sheet made after the movie last changed is kept. A
  // movie dated ahead of the present tells no change by its date (a sheet
  // made now is older than that): its sheet is kept once it is there.
  int64_t sheet_time = 0, movie_time = 0, present = 0;
  if (run.library.skip_existing &&
      files.ModifiedTime(SheetPathOf(run.output, names), &sheet_time) &&
      files.ModifiedTime(path, &movie_time)) {
    if (sheet_time > movie_time) {
      log("......Sheet is newer than the movie - Skipping");
      run.progress->MovieSkipped(path, names.name_without_extension +
                                           SheetEnding(run.output.format) +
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

  const std::string window = DurationWindow(report);
  const int32_t length = DurationToSeconds(window);
  if (length < kShortestMovie)
    FatalEnd(run,
             prefix + "...ERROR - Movie length is too short: " +
                 std::to_string(length),
             kExitMovieTooShort,
             NoLengthReason(run, probe, encoder, path, window, length));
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

  if (run.look.keep_aspect) {
    const StreamFacts facts = ReadStreamFacts(report);
    EndIfTooLarge(run, settings, &facts, prefix);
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
                     false,
                     std::string(),
                     MovieLook(),
                     std::string(),
                     0};
  if (!run.look.Standard() || run.count_frames)
    sheet_run.look = LookOfMovie(run, report, path, names, settings, length,
                                 &sheet_run.tile, log);
  if (run.fast_sheet || run.key_frames) {
    sheet_run.fast_asked = true;
    sheet_run.key_frames = run.key_frames;
    sheet_run.pixel_format = ReadProbeFacts(report).pixel_format;
    const StreamFacts frames = ReadStreamFacts(report);
    sheet_run.frame_pixels = int64_t{frames.width} * frames.height;
    if (run.look.timestamps)
      sheet_run.fast_plan.fallback =
          "the time on the tiles is read from the sheet command's frames";
    else if (run.look.skip_blank)
      sheet_run.fast_plan.fallback =
          "the frames that are not blank are chosen by the sheet command";
    else if (run.key_frames) {
      KeyFramePlan key_plan;
      sheet_run.fast_plan = PlanFast(run, encoder, report, path, settings,
                                     sheet_run.look.step, &key_plan);
      sheet_run.key_method = KeyFrameMethodText(key_plan);
    } else
      sheet_run.fast_plan =
          PlanFast(run, encoder, report, path, settings, sheet_run.look.step);
    sheet_run.fast_plan.rotation = frames.rotation;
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
  bool made = false;
  const bool look_asked = !sheet_run.look.Standard() ||
                          sheet_run.look.step != kSecondsBetweenFrames;
  LookAttempt look{sheet_run.look, -1, 0, {}};
  const std::string movie = MovieForFolderRuns(run, path);
  if (sheet_run.fast_asked) {
    std::string reason = sheet_run.fast_plan.fallback;
    int decoders = 1;
    FolderRun fast;
    if (reason.empty()) {
      fast = RunFastSheet(run, sheet_run, movie, look_asked ? &look : nullptr,
                          &decoders);
      made = fast.made();
      reason = FastReason(fast);
    }
    if (!made) EndIfInterrupted(run, prefix + "......");
    const std::string method = WithDecoders(
        sheet_run.key_frames ? sheet_run.key_method : "fast (seek per tile)",
        decoders);
    EndIfFastRunTimedOut(run, sheet_run, fast, method);
    const std::string asked = sheet_run.key_frames ? "key frames" : "fast";
    log(made ? "......Method: " + method
             : "......Method: standard (" + asked + " not possible: " + reason +
                   ")");
  }
  FolderRun standard =
      made ? FolderRun() : RunSheetCommand(run, sheet_run, movie, look);
  // A tone-mapping chain this FFmpeg cannot run (a movie that only looked
  // HDR, a zscale that fails): the sheet is made without it.
  MovieLook untoned = sheet_run.look;
  untoned.tonemap = false;
  LookAttempt untoned_look{untoned, -1, 0, {}};
  LookAttempt* kept = &look;
  if (sheet_run.look.tonemap && (standard.end == FolderRunEnd::kFailed ||
                                 standard.end == FolderRunEnd::kNoPicture)) {
    EndIfInterrupted(run, prefix + "......");
    log("......Warning - Tone mapping failed: the sheet is made without it");
    standard = RunSheetCommand(run, sheet_run, movie, untoned_look);
    kept = &untoned_look;
  }
  if (!standard.made()) {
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
             : IsFolderNotWritable(standard.why) ? standard.why
             : standard.end == FolderRunEnd::kTimedOut
                 ? SheetCommandWhy(standard) + ": " +
                       (sheet_run.fast_asked ? "" : "--fast or ") +
                       "fewer tiles (-c, -r) would make it fit"
                 : SheetCommandWhy(standard) +
                       "; to see FFmpeg's own reason, run by hand:\n  " +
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
  if (run.look.skip_blank)
    for (const MovedFrame& moved :
         MovedFrames(kept->times, settings.begin, sheet_run.look.step,
                     sheet_run.look.frame_seconds, tiles))
      log(MovedFrameLine(moved));
  if (kept->kept >= 0 && kept->kept < tiles) {
    const std::string ends_at = ShortTimeText(ShortSheetEnd(
        kept->last_time, sheet_run.look.step, sheet_run.look.length));
    if (!run.look.Standard())
      log("......Warning - The sheet holds " + std::to_string(kept->kept) +
          " of " + std::to_string(tiles) + " frames: the movie ends at " +
          ends_at);
    ++*run.short_sheets;
    run.progress->SheetShort(path, kept->kept, tiles, ends_at);
  }
  run.progress->MovieDone(path, sheet);
}

void RemoveStaleRunFolder(FileSystem& files, const std::string& folder) {
  std::vector<std::string> names = {
      kPictureName, PictureNameOf(SheetFormat::kPng),
      PictureNameOf(SheetFormat::kWebp), kListName, kPicksName};
  for (const std::string& name : BatchOwnNames()) names.push_back(name);
  files.RemoveAbandonedFolder(folder, names);
}

void ProcessMovie(const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix) {
  if (std::optional<SheetRun> sheet_run =
          PrepareMovie(run, path, settings, prefix))
    RunSheet(run, *sheet_run);
}

}  // namespace quelmo
