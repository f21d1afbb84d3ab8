#include "job/key_frames_run.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "job/ffmpeg_commands.h"

namespace quelmo {

FolderRun RunKeyFramesAlone(const RunState& run, const SheetRun& sheet_run,
                            const std::string& movie, CountedFrames* counted) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const MovieLook& look = sheet_run.look;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  FolderWork work;
  work.own_names = {kGraphName};
  work.inputs = [&] {
    const std::string frames_filter =
        counted == nullptr ? std::string()
                           : LookFilters(look, sheet_run.tile, settings.columns,
                                         settings.rows, -1, "");
    return std::vector<std::pair<std::string, std::string>>{
        {kGraphName,
         KeyFramesAloneGraph(movie, plan, sheet_run.tile, settings.columns,
                             settings.rows, frames_filter,
                             sheet_run.movie_dec_threads)}};
  };
  work.command = [&](const std::string& picture) {
    return KeyFramesAloneCommand(sheet_run.encoder, kGraphName, picture);
  };
  work.check = [&](HeldFolder&) {
    if (counted != nullptr && look.count_frames) {
      counted->kept =
          std::min<int64_t>(static_cast<int64_t>(plan.entries.size()), tiles);
      if (counted->kept > 0)
        counted->last_time =
            static_cast<double>(plan.entries[counted->kept - 1].pts) *
                plan.num / plan.den -
            look.start_us / 1e6;
    }
    return true;
  };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

}  // namespace quelmo
