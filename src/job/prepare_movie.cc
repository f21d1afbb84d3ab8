#include "job/prepare_movie.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job/duration.h"
#include "job/fast_sheet.h"
#include "job/ffmpeg_commands.h"
#include "job/ffmpeg_text.h"
#include "job/key_frames.h"
#include "job/listing_windows.h"
#include "job/movie_rules.h"
#include "job/sheet_look.h"
#include "job/sheet_output.h"
#include "job/sheet_place.h"
#include "proc/dos_outputs.h"
#include "state/fatal_end.h"

namespace quelmo {
namespace {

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
// The listing is written in large blocks and read in large pieces.
constexpr uint32_t kListingReadSize = 65536;

// A Windows command line holds at most 32767 characters.
constexpr size_t kLongestCommand = 32000;

// The most runs listing the windows of a key-frame plan at once.
constexpr int kMostWindowRuns = 3;

// The outputs of listing runs started all at once, each with the probe's
// limit; nothing where one is too long to be trusted (a listing holds some
// fifty bytes a packet: far more than the probe's share is kept, and one
// that fills even that would lack its last lines or have them cut).
std::optional<std::vector<std::string>> ListingsAtOnce(
    const RunState& run, const std::vector<std::string>& commands) {
  std::vector<std::string> listings(commands.size());
  std::vector<std::thread> listers;
  for (size_t r = 0; r < commands.size(); ++r)
    listers.emplace_back([&run, &commands, &listings, r] {
      DOSOutputs lister(*run.env.processes, *run.env.system, *run.env.clock,
                        DOSOutputs::kProbeTimeLimit, kListingKept,
                        kListingReadSize);
      listings[r] = lister.ExecuteCommand(commands[r]);
    });
  for (std::thread& lister : listers) lister.join();
  for (const std::string& listing : listings)
    if (listing.size() >= kListingKept) return std::nullopt;
  return listings;
}

// The key-frame plan from a listing of windows round each frame (see
// job/listing_windows.h), where FFmpeg drops packets by an expression and
// the movie is an MP4 of H.264; nothing where the windows do not pay or
// cannot show what the plan needs: the whole listing is taken then.
std::optional<KeyFramePlan> WindowedKeyPlan(
    const RunState& run, const std::string& encoder, const std::string& report,
    const std::string& path, const RunSettings& settings, int32_t step) {
  const ProbeFacts facts = ReadProbeFacts(report);
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  if (facts.libavfilter_major < 8 || facts.video_codec != "h264" ||
      facts.container != "mov,mp4,m4a,3gp,3g2,mj2")
    return std::nullopt;
  const std::vector<ListingWindow> windows = KeyFrameWindows(
      settings.begin, tiles, step, FrameSeconds(ReadStreamFacts(report).fps));
  // Several runs at once share the openings of the movie among the cores
  // (under --jobs the walk's sheets hold them: one run).
  const int cores = run.cores != nullptr ? 1 : run.env.system->CoreCount();
  const std::vector<std::vector<ListingWindow>> runs = WindowRuns(
      windows,
      std::min({cores, kMostWindowRuns, static_cast<int>(windows.size() / 4)}));
  std::vector<std::string> commands;
  for (const std::vector<ListingWindow>& part : runs) {
    commands.push_back(
        WindowListingCommand(encoder, path, part, facts.video_codec));
    if (commands.back().size() > kLongestCommand) return std::nullopt;
  }
  if (runs.empty()) return std::nullopt;
  const std::optional<std::vector<std::string>> listings =
      ListingsAtOnce(run, commands);
  if (!listings) return std::nullopt;
  KeyFramePlan plan = PlanKeyFramesFromWindows(
      *listings, runs, facts.video_codec, *facts.start_us, settings.begin,
      tiles, step, facts.length_us);
  if (!plan.plan.fallback.empty()) return std::nullopt;
  return plan;
}

// The packet listing of a plan (ListingCommand's), where FFmpeg has the
// noise filter's expressions, the movie is an MP4 and the machine's cores
// are the run's own, in pieces listed at once (see ListingPieces), else in
// one; nothing when it is too long to be trusted.
std::optional<PacketListing> PlanListing(
    const RunState& run, const std::string& encoder, const ProbeFacts& facts,
    const std::string& path, const RunSettings& settings, int32_t step) {
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const bool newer = facts.libavfilter_major >= 8;
  if (newer && facts.container == "mov,mp4,m4a,3gp,3g2,mj2" &&
      run.cores == nullptr) {
    const std::vector<ListingWindow> pieces =
        ListingPieces(settings.begin, tiles, step, run.env.system->CoreCount());
    std::vector<std::string> commands;
    for (const ListingWindow& piece : pieces)
      commands.push_back(
          WindowListingCommand(encoder, path, {piece}, facts.video_codec));
    if (!commands.empty())
      if (std::optional<std::vector<std::string>> texts =
              ListingsAtOnce(run, commands)) {
        std::string problem;
        PacketListing listing = ListingOfPieces(
            *texts, pieces, facts.video_codec, *facts.start_us, &problem);
        if (problem.empty()) return listing;
      }
  }
  DOSOutputs lister(*run.env.processes, *run.env.system, *run.env.clock,
                    DOSOutputs::kProbeTimeLimit, kListingKept,
                    kListingReadSize);
  const std::string text = lister.ExecuteCommand(ListingCommand(
      encoder, settings.begin, path, tiles, step, facts.video_codec, newer));
  if (text.size() >= kListingKept) return std::nullopt;
  return ReadPacketListing(text);
}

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
  if (key != nullptr)
    if (std::optional<KeyFramePlan> windowed =
            WindowedKeyPlan(run, encoder, report, path, settings, step)) {
      *key = *windowed;
      return key->plan;
    }
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const std::optional<PacketListing> listing =
      PlanListing(run, encoder, facts, path, settings, step);
  if (!listing) {
    plan.fallback = "the packet listing is too long";
    return plan;
  }
  if (key != nullptr) {
    *key = PlanKeyFrameSheet(*listing, *facts.start_us, settings.begin, tiles,
                             step, facts.length_us);
    return key->plan;
  }
  // FFmpeg's expression reads the margin of a step's last frame as written.
  const double last_margin = std::strtod(
      LastMarginText(FrameSeconds(ReadStreamFacts(report).fps)).c_str(),
      nullptr);
  return PlanFastSheet(*listing, *facts.start_us, settings.begin, tiles,
                       facts.length_us, step, run.look.skip_blank, false,
                       last_margin);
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

// The movie's first lines, its test and its names. On Windows a device's
// name (CON.mp4) names no file, whatever is there; an existence test that
// cannot be answered counts as the movie missing.
MovieNames FoundMovie(const RunState& run, const std::string& path,
                      const std::string& prefix) {
  auto log = [&](const std::string& text) { Log(run, prefix + text); };
  EndIfInterrupted(run, prefix.empty() ? "..." : prefix);
  log(std::string(83, '-'));
  log("Movie file (with path): " + path);
  run.progress->MovieStarted(path);

  const bool device =
      kWindows && IsReservedDeviceName(MovieNamesOf(path).file_name);
  if (device || run.env.files->FileExists(path) != Presence::kPresent)
    FatalEnd(run, prefix + "...ERROR - Movie not found!!", kExitMovieMissing,
             "movie not found: " + path +
                 (device ? " (a name Windows keeps for a device)" : ""));
  log("...Found movie");

  MovieNames names = MovieNamesOf(path);
  log("...Movie filename: " + names.file_name);
  log("...Movie path (without filename): " + names.folder);
  log("...Movie filename without extension: " + names.name_without_extension);
  return names;
}

// True when both pictures lie beside the movie: it is skipped. Both are
// always asked for; one that cannot be answered counts as present, so the
// movie is rather skipped than done again.
bool BothPicturesThere(const RunState& run, const std::string& path,
                       const MovieNames& names, const std::string& prefix) {
  FileSystem& files = *run.env.files;
  const bool small_exists =
      files.FileExists(names.stem + ".jpg") != Presence::kMissing;
  const bool large_exists =
      files.FileExists(names.stem + "L.jpg") != Presence::kMissing;
  if (!small_exists || !large_exists) return false;
  Log(run, prefix + "......Thumbnails already exist - Aborting process");
  run.progress->MovieSkipped(path, names.name_without_extension + ".jpg and " +
                                       names.name_without_extension +
                                       "L.jpg lie beside it");
  return true;
}

// The tile of the settings, once they and the sheet's place passed their
// tests; a command line that fails one ends the run.
TileSize CheckedTile(const RunState& run, const std::string& path,
                     const MovieNames& names, const RunSettings& settings,
                     const std::string& prefix) {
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
    if (std::optional<std::string> problem = SheetPlaceProblem(
            *run.env.files, path, SheetPathOf(run.output, names)))
      FatalEnd(run, prefix + "...ERROR - Invalid commandline!!",
               kExitInvalidCommandLine, "invalid command line: " + *problem);
  EndIfTooLarge(run, settings, nullptr, prefix);
  return tile;
}

// --skip-existing: true when the sheet made after the movie last changed is
// kept. A movie dated ahead of the present tells no change by its date (a
// sheet made now is older than that): its sheet is kept once it is there.
bool SheetIsCurrent(const RunState& run, const std::string& path,
                    const MovieNames& names, const std::string& prefix) {
  FileSystem& files = *run.env.files;
  int64_t sheet_time = 0, movie_time = 0, present = 0;
  if (!run.library.skip_existing ||
      !files.ModifiedTime(SheetPathOf(run.output, names), &sheet_time) ||
      !files.ModifiedTime(path, &movie_time))
    return false;
  if (sheet_time > movie_time) {
    Log(run, prefix + "......Sheet is newer than the movie - Skipping");
    run.progress->MovieSkipped(path, names.name_without_extension +
                                         SheetEnding(run.output.format) +
                                         " is newer than the movie");
    return true;
  }
  if (files.PresentTime(&present) && movie_time > present) {
    Log(run, prefix +
                 "......Sheet is there and the movie is dated ahead - "
                 "Skipping");
    run.progress->MovieSkipped(
        path, names.name_without_extension + SheetEnding(run.output.format) +
                  " is there and the movie is dated ahead");
    return true;
  }
  return false;
}

// The movie's length in whole seconds, from the probe's report (kept in
// report); a movie too short, or one whose length cannot be had, ends the
// run.
int32_t ProbedLength(const RunState& run, const std::string& encoder,
                     const std::string& path, const std::string& prefix,
                     std::string* report) {
  DOSOutputs probe(*run.env.processes, *run.env.system, *run.env.clock);
  *report = probe.ExecuteCommand(ProbeCommand(encoder, path));
  EndIfInterrupted(run, prefix + "...");

  const std::string window = DurationWindow(*report);
  const int32_t length = DurationToSeconds(window);
  if (length < kShortestMovie)
    FatalEnd(run,
             prefix + "...ERROR - Movie length is too short: " +
                 std::to_string(length),
             kExitMovieTooShort,
             NoLengthReason(run, probe, encoder, path, window, length));
  Log(run, prefix + "......Length is: " + std::to_string(length));
  return length;
}

// A begin too late for the movie's length moves earlier, and says so.
void CorrectBegin(const RunState& run, int32_t length, RunSettings& settings,
                  const std::string& prefix) {
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  const int32_t step = StepSeconds(run.look, length, settings.begin, tiles);
  if (std::optional<int32_t> begin =
          run.look.Standard()
              ? CorrectedBegin(settings.begin, length, settings.rows,
                               settings.columns)
              : CorrectedBeginForStep(settings.begin, length, tiles, step)) {
    settings.begin = *begin;
    Log(run, prefix +
                 "......Warning - Start position (plus any extra grabs) is "
                 "past the end of the file");
    Log(run, prefix + ".........Setting the begin value to: " +
                 std::to_string(*begin));
  }
}

// The fast or key-frame sheet's part of the sheet run: the frames' pixel
// format and pixels, and the plan, or why there is none.
void PlanFastWays(const RunState& run, const std::string& report,
                  SheetRun& sheet_run) {
  sheet_run.fast_asked = true;
  // Key frames are not chosen by whether they are blank: under
  // --skip-blank the fast sheet's frames are taken, the sheet command's.
  sheet_run.key_frames = run.key_frames && !run.look.skip_blank;
  sheet_run.pixel_format = ReadProbeFacts(report).pixel_format;
  const StreamFacts frames = ReadStreamFacts(report);
  sheet_run.frame_pixels = int64_t{frames.width} * frames.height;
  if (sheet_run.key_frames) {
    KeyFramePlan key_plan;
    sheet_run.fast_plan =
        PlanFast(run, sheet_run.encoder, report, sheet_run.path,
                 sheet_run.settings, sheet_run.look.step, &key_plan);
    sheet_run.key_method = KeyFrameMethodText(key_plan);
    sheet_run.movie_dec_threads = ReadProbeFacts(report).libavfilter_major >= 8;
  } else
    sheet_run.fast_plan =
        PlanFast(run, sheet_run.encoder, report, sheet_run.path,
                 sheet_run.settings, sheet_run.look.step);
  // The concat demuxer of FFmpeg 5 and later keeps the display matrix, so
  // FFmpeg turns (and mirrors) the frames as its sheet command does; 4.1's
  // drops it, and the fast runs turn them as its sheet command does, which
  // mirrors nothing. A key frame's own decoder is turned by the graph alone,
  // which cannot tell a mirror; nor can a build of unknown version.
  const int filters = ReadProbeFacts(report).libavfilter_major;
  const bool encoder_turns = filters >= 8;
  sheet_run.fast_plan.rotation = encoder_turns ? 0 : frames.rotation;
  if (sheet_run.fast_plan.fallback.empty() &&
      !TurnFallback(frames.rotation).empty() &&
      (filters == 0 || (encoder_turns && sheet_run.fast_plan.open_groups))) {
    sheet_run.fast_plan.entries.clear();
    sheet_run.fast_plan.fallback = TurnFallback(frames.rotation);
    return;
  }
  // The key frames' own decoders are turned by the graph alone, which turns
  // by quarters only.
  // Nor do they carry the marks the time on the tiles is drawn from.
  if (sheet_run.fast_plan.open_groups &&
      (frames.rotation % 90 != 0 || run.look.timestamps)) {
    sheet_run.fast_plan.entries.clear();
    sheet_run.fast_plan.fallback =
        run.look.timestamps
            ? "the time on the tiles of open groups' key frames is not drawn"
            : "the movie is turned by other than quarters";
  }
}

}  // namespace

std::optional<SheetRun> PrepareMovie(const RunState& run,
                                     const std::string& path,
                                     RunSettings& settings,
                                     const std::string& prefix) {
  const MovieNames names = FoundMovie(run, path, prefix);
  if (BothPicturesThere(run, path, names, prefix)) return std::nullopt;
  const TileSize tile = CheckedTile(run, path, names, settings, prefix);
  if (SheetIsCurrent(run, path, names, prefix)) return std::nullopt;

  Log(run, prefix + "...Calculating length of movie (seconds)");
  const std::string encoder = EncoderPath(run.base_path);
  std::string report;
  const int32_t length = ProbedLength(run, encoder, path, prefix, &report);
  CorrectBegin(run, length, settings, prefix);
  if (run.look.keep_aspect) {
    const StreamFacts facts = ReadStreamFacts(report);
    EndIfTooLarge(run, settings, &facts, prefix);
  }

  Log(run, prefix + "...Generating thumbnail");
  // The fast ways and the look are filled in below, when asked for.
  SheetRun sheet_run{.path = path,
                     .prefix = prefix,
                     .encoder = encoder,
                     .names = names,
                     .settings = settings,
                     .tile = tile,
                     .sheet = SheetPathOf(run.output, names)};
  if (!run.look.Standard() || run.count_frames) {
    auto log = [&](const std::string& text) { Log(run, prefix + text); };
    sheet_run.look = LookOfMovie(run, report, path, names, settings, length,
                                 &sheet_run.tile, log);
  }
  if (run.fast_sheet || run.key_frames) PlanFastWays(run, report, sheet_run);
  return sheet_run;
}

}  // namespace quelmo
