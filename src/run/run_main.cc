#include "run/run_main.h"

#include <memory>
#include <string>
#include <vector>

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
    "invalid command line: the columns (-c) and the rows (-r) go together: "
    "give both, or neither for the film sheet (quelmo --help)";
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

// The arguments as one argument text (see FormArguments): a host's text as
// it stands, a shell's list formed into one.
FormedArguments FormedArgumentsOf(const Env& env) {
  const ProgramArguments arguments = env.system->Arguments();
  if (arguments.is_text) return FormArgumentText(arguments.text);
  return FormArguments(arguments.list, [&](const std::string& path) {
    return env.files->FileExists(path) == Presence::kPresent ||
           env.files->FolderExists(path) == Presence::kPresent;
  });
}

// --help and --version are answered before anything else and never reach
// the run (nor its log): true when one of them was.
bool AnsweredAtOnce(const Env& env, const FormedArguments& formed) {
  if (formed.kind == FormedArguments::kHelp) {
    env.system->WriteOutput(HelpText());
    return true;
  }
  if (formed.kind == FormedArguments::kVersion) {
    env.system->WriteOutput(VersionText());
    return true;
  }
  return false;
}

// The program's own folder, the debug switch and, in debug mode, the run
// log with its banner.
void StartRun(RunState& run) {
  const Env& env = run.env;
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
}

// The tests of the argument text before its options line, which ends them:
// a list that could not be formed, a text without a blank, no encoder.
void CheckArgumentText(const RunState& run, const FormedArguments& formed) {
  // A list that cannot be formed into a text ends as a text without a blank
  // does: no options line.
  if (formed.kind == FormedArguments::kRefused)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine, formed.reason);
  const std::string& text = formed.text;
  if (text.find(' ') == std::string::npos)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine,
             kNoColumnsOrRows);
  if (run.env.files->FileExists(run.base_path + kPathSeparator +
                                kEncoderName) != Presence::kPresent)
    FatalEnd(
        run, "...ERROR - Failed to find ffmpeg.exe in the current directory!!",
        kExitEncoderMissing,
        std::string("no ") + kEncoderName + " beside the program in " +
            run.base_path + " (a copy or a link named " + kEncoderName + ")");
  Log(run, "Commandline options: " + text);
}

// The four options' settings, logged, and what the long options (and the
// registry's "fast") ask of the run; a text too short for the options or
// without a path between double quotes ends the run.
RunSettings TakeOptions(RunState& run, const FormedArguments& formed) {
  const std::string& text = formed.text;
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

  Log(run, "Beginning position: " + std::to_string(settings.begin));
  Log(run, "Number of rows: " + std::to_string(settings.rows));
  Log(run, "Number of columns: " + std::to_string(settings.columns));
  Log(run, "Thumbnail width: " + std::to_string(settings.width));
  return settings;
}

// Hands the paths to the job they ask for: several paths, a folder tree or
// one movie.
void HandOver(RunState& run, const Jobs& jobs, const FormedArguments& formed,
              RunSettings& settings) {
  const Env& env = run.env;
  if (formed.paths.size() > 1 && jobs.paths) {
    Log(run, "Batch mode: Yes");
    run.output.place_is_folder = true;
    jobs.paths(run, formed.paths, settings);
    return;
  }
  std::string path =
      formed.path ? *formed.path : PathOfArgumentText(formed.text);
  // Both tests are made; a folder test the platform cannot answer counts
  // as a folder.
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
}

// The run from its arguments to the finish banner. The arguments are read
// once, here, and every part takes what it needs from what they ask for.
void Run(RunState& run, const Jobs& jobs) {
  const FormedArguments formed = FormedArgumentsOf(run.env);
  if (AnsweredAtOnce(run.env, formed)) return;
  StartRun(run);
  CheckArgumentText(run, formed);
  RunSettings settings = TakeOptions(run, formed);
  HandOver(run, jobs, formed, settings);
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
