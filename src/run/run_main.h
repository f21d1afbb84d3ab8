// The whole control of a run: start-up, the argument text and its checks,
// the options, and the choice between one movie and a folder tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "state/run_state.h"

namespace quelmo {

// The two jobs a run hands its path to.
struct Jobs {
  std::function<void(const RunState&, const std::string& path, RunSettings&)>
      folder;
  std::function<void(const RunState&, const std::string& path, RunSettings&,
                     const std::string& prefix)>
      movie;
  // Several paths given at once on Linux (see FormArguments).
  std::function<void(const RunState&, const std::vector<std::string>& paths,
                     RunSettings&)>
      paths;
};

// The jobs of the program itself: the folder walk and the movie job.
Jobs ProgramJobs();

// Runs once from start to end and returns the exit status: 0 when the job
// returned, the fatal end's status otherwise.
int RunMain(const Env& env, const Jobs& jobs);

}  // namespace quelmo
