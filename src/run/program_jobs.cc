// The jobs of the program itself.
#include "job/process_movie.h"
#include "run/process_folder.h"
#include "run/run_main.h"

namespace quelmo {

// Run calls folder and movie without testing them, and calling an empty std::function throws, so
// both must be set here.
Jobs ProgramJobs() {
  Jobs jobs;
  jobs.folder = [](const RunState& run, const std::string& path,
                   RunSettings& settings) {
    ProcessFolder(run, path, settings);
  };
  jobs.movie = [](const RunState& run, const std::string& path,
                  RunSettings& settings, const std::string& prefix) {
    ProcessMovie(run, path, settings, prefix);
  };
  // Run tests this one first: left empty, several paths would go on to the folder or movie choice.
  jobs.paths = [](const RunState& run, const std::vector<std::string>& paths,
                  RunSettings& settings) {
    ProcessPaths(run, paths, settings);
  };
  return jobs;
}

}  // namespace quelmo
