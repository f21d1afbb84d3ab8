#include "run/run_main.h"

#include <string>

#include "diag/debug_setting.h"
#include "run/arguments.h"
#include "state/fatal_end.h"
#include "version.h"

namespace quelmo {
namespace {

constexpr char kInvalidCommandLine[] = "...ERROR - Invalid commandline!!";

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

void Run(RunState& run, const Jobs& jobs) {
  const Env& env = run.env;
  run.base_path = IsDevelopmentRun() ? std::string(kDevelopmentBase)
                                     : FolderOf(env.system->ProgramPath());
  run.debug_mode = DebugSwitch(env, run.base_path);
  Log(run, StartBanner());

  ProgramArguments arguments = env.system->Arguments();
  const std::string text =
      arguments.is_text ? arguments.text : ArgumentTextFromList(arguments.list);
  if (text.find(' ') == std::string::npos)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine);
  if (env.files->FileExists(run.base_path + kPathSeparator + kEncoderName) !=
      Presence::kPresent)
    FatalEnd(run,
             "...ERROR - Failed to find ffmpeg.exe in the current directory!!",
             kExitEncoderMissing);
  Log(run, "Commandline options: " + text);

  std::vector<std::string> pieces = SplitAtBlanks(text);
  if (pieces.size() < 4)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine);
  RunSettings settings;
  ReadOptions(pieces, &settings);
  run.fast_sheet = AsksForFast(pieces) || FastSwitch(env);
  if (text.find('"') == std::string::npos)
    FatalEnd(run, kInvalidCommandLine, kExitInvalidCommandLine);
  std::string path = PathOfArgumentText(text);

  Log(run, "Beginning position: " + std::to_string(settings.begin));
  Log(run, "Number of rows: " + std::to_string(settings.rows));
  Log(run, "Number of columns: " + std::to_string(settings.columns));
  Log(run, "Thumbnail width: " + std::to_string(settings.width));

  // Both tests are made; a folder test the platform cannot answer counts
  // as a folder.
  bool is_folder = env.files->FolderExists(path) != Presence::kMissing;
  bool ends_in_separator = !path.empty() && path.back() == kPathSeparator;
  if (is_folder || ends_in_separator) {
    Log(run, "Batch mode: Yes");
    if (ends_in_separator && !IsRootFolder(path)) path.pop_back();
    jobs.folder(run, path, settings);
  } else {
    Log(run, "Batch mode: No");
    jobs.movie(run, path, settings, "");
  }
  Log(run, kFinishBanner);
}

}  // namespace

bool IsDevelopmentRun() {
#ifdef QUELMO_DEVELOPMENT_RUN
  return true;
#else
  return false;
#endif
}

int RunMain(const Env& env, const Jobs& jobs) {
  RunState run;
  run.env = env;
  try {
    Run(run, jobs);
  } catch (const RunEnded& ended) {
    return ended.status;
  }
  return kExitDone;
}

}  // namespace quelmo
