#include "run/run_main.h"

#include <memory>
#include <string>

#include "diag/debug_setting.h"
#include "diag/write_log.h"
#include "run/arguments.h"
#include "run/help_text.h"
#include "run/terminal.h"
#include "state/fatal_end.h"
#include "version.h"

namespace quelmo {
namespace {

constexpr char kInvalidCommandLine[] = "...ERROR - Invalid commandline!!";
constexpr char kNoColumnsOrRows[] =
    "invalid command line: the columns (-c) and the rows (-r) are required";
// How often the line of a movie being worked on is redrawn at a terminal.
constexpr double kRedrawSeconds = 0.5;

std::string FolderOf(const std::string& program_path) {
  size_t cut = program_path.find_last_of(kPathSeparator);
  if (cut == std::string::npos) return std::string();
  std::string folder = program_path.substr(0, cut);
  // The root folder keeps its separator on POSIX ("/"), loses it on Windows.
  if (folder.empty()) folder = program_path.substr(0, 1);
  return folder;
}

std::string StartBanner() {
  return "######################### Starting QUELMO Replacement (" +
         std::to_string(QUELMO_VERSION_MAJOR) + "." +
         std::to_string(QUELMO_VERSION_MINOR) + "." +
         std::to_string(QUELMO_VERSION_REVISION) +
         ") - By Torvane ###########################";
}

// The registry value "fast" asks for the fast sheet when it is exactly "1"
// (a number 1 reads so too).
bool FastSwitch(const RunState& run) {
  const MachineSetting fast = ReadMachineSetting(run.env, "fast");
  if (fast.locked) Log(run, LockedSettingLine("fast"));
  return fast.text == "1";
}

void Run(RunState& run, const Jobs& jobs) {
  const Env& env = run.env;
  // The arguments are read once, here, and every part takes what it needs
  // from what they ask for. --help and --version are answered before
  // anything else and never reach the run (nor its log).
  const ProgramArguments arguments = env.system->Arguments();
  const FormedArguments formed =
      arguments.is_text
          ? FormArgumentText(arguments.text)
          : FormArguments(arguments.list, [&](const std::string& path) {
              return env.files->FileExists(path) == Presence::kPresent ||
                     env.files->FolderExists(path) == Presence::kPresent;
            });
  if (formed.kind == FormedArguments::kHelp) {
    env.system->WriteOutput(HelpText());
    return;
  }
  if (formed.kind == FormedArguments::kVersion) {
    env.system->WriteOutput(VersionText());
    return;
  }

  run.base_path = FolderOf(env.system->ProgramPath());
  // Without its own folder the program has nowhere to look for the encoder
  // or to keep its log, and no folder is guessed in its place.
  if (run.base_path.empty()) {
    env.system->WriteError(
        FatalEndText(kExitUnexpected, "cannot find the program's own folder"));
    throw RunEnded{kExitUnexpected};
  }
  bool registry_locked = false;
  run.debug_mode = DebugSwitch(env, run.base_path, &registry_locked);
  if (run.debug_mode) {
    run.log_folder = StartRunLog(env, run.base_path, StartBanner());
    if (registry_locked) Log(run, LockedSettingLine("debug"));
  }

  // A list that cannot be formed into a text ends as a text without a blank
  // does: no options line.
  if (formed.kind == FormedArguments::kRefused)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine, formed.reason);
  const std::string& text = formed.text;
  if (text.find(' ') == std::string::npos)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine,
             kNoColumnsOrRows);
  if (env.files->FileExists(run.base_path + kPathSeparator + kEncoderName) !=
      Presence::kPresent)
    FatalEnd(
        run, "...ERROR - Failed to find ffmpeg.exe in the current directory!!",
        kExitEncoderMissing,
        std::string("no ") + kEncoderName + " beside the program in " +
            run.base_path + " (a copy or a link named " + kEncoderName + ")");
  Log(run, "Commandline options: " + text);

  std::vector<std::string> pieces = SplitAtBlanks(text);
  if (pieces.size() < 4)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine,
             kNoColumnsOrRows);
  RunSettings settings;
  ReadOptions(SplitAtBlanks(formed.option_text), &settings);
  const LongOptionValues& asked = formed.long_options;
  run.fast_sheet = asked.fast || FastSwitch(run);
  run.library = asked.library;
  run.look = asked.look;
  run.key_frames = asked.key_frames;
  run.decoders = asked.decoders;
  run.output = asked.output;
  run.output.place = NativeSeparators(run.output.place);
  // Counting the frames changes the sheet command: only for a person
  // watching or when asked for.
  run.count_frames = run.progress != &NoProgress() || run.look.strict;
  if (text.find('"') == std::string::npos)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine,
             "invalid command line: no path between double quotes");
  std::string path = formed.path ? *formed.path : PathOfArgumentText(text);

  Log(run, "Beginning position: " + std::to_string(settings.begin));
  Log(run, "Number of rows: " + std::to_string(settings.rows));
  Log(run, "Number of columns: " + std::to_string(settings.columns));
  Log(run, "Thumbnail width: " + std::to_string(settings.width));

  // Both tests are made; a folder test the platform cannot answer counts
  // as a folder.
  if (formed.paths.size() > 1 && jobs.paths) {
    Log(run, "Batch mode: Yes");
    run.output.place_is_folder = true;
    jobs.paths(run, formed.paths, settings);
    EndIfInterrupted(run, "...");
    Log(run, kFinishBanner);
    return;
  }
  bool is_folder = env.files->FolderExists(path) != Presence::kMissing;
  bool ends_in_separator = !path.empty() && path.back() == kPathSeparator;
  if (is_folder || ends_in_separator) {
    Log(run, "Batch mode: Yes");
    if (ends_in_separator && !IsRootFolder(path)) path.pop_back();
    run.output.place_is_folder = true;
    run.output.walk_root = path;
    jobs.folder(run, path, settings);
  } else {
    Log(run, "Batch mode: No");
    const std::string& place = run.output.place;
    run.output.place_is_folder =
        !place.empty() &&
        (place.back() == kPathSeparator ||
         env.files->FolderExists(place) == Presence::kPresent);
    jobs.movie(run, path, settings, "");
  }
  EndIfInterrupted(run, "...");
  Log(run, kFinishBanner);
}

}  // namespace

int RunMain(const Env& env, const Jobs& jobs) {
  RunState run;
  run.env = env;
  // Progress only for a person watching: never into a pipe or a file.
  std::unique_ptr<TerminalProgress> terminal;
  if (env.system->ErrorIsTerminal() && env.clock != nullptr) {
    terminal = std::make_unique<TerminalProgress>(*env.system, *env.clock,
                                                  kRedrawSeconds);
    run.progress = terminal.get();
  }
  try {
    Run(run, jobs);
  } catch (const RunEnded& ended) {
    return ended.status;
  }
  if (run.look.strict && *run.short_sheets > 0) return kExitShortSheet;
  return kExitDone;
}

}  // namespace quelmo
