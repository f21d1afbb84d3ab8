/*
 * Describes the fast sheet's batches as one FolderWork and hands it to RunIntoFreshFolder: the
 * lists to write, one decoder command a batch, the check of their prints, and the tiling command
 * that joins their frames. The lambdas refer to this function's locals and arguments, so they must
 * not be called after it returns.
 */
#include "job/fast_batches.h"

#include <string>
#include <utility>
#include <vector>

#include "job/ffmpeg_commands.h"

namespace quelmo {

FolderRun RunFastBatches(const RunState& run, const SheetRun& sheet_run,
                         const std::string& movie, const FastDecoders& choice,
                         CoresTaken& taken, const BatchLook& look) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  // Widened before the multiplication, so that the product cannot overflow 32 bits.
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
      std::vector<std::string> times;
      // Times are cut by plan index, so a look that gives any must give one for each entry.
      // Neighbouring batches can overlap: of four entries, two batches may list 0 to 2 and 1 to 3.
      if (!look.times.empty())
        times.assign(look.times.begin() + batches[j].lo,
                     look.times.begin() + batches[j].hi);
      inputs.push_back(
          {BatchListName(j),
           ConcatListText(movie, BatchPlan(plan, batches[j]), times)});
      frames.push_back(BatchFramesName(j));
    }
    // The frame files are listed in batch order, which sets the order of the tiles.
    inputs.push_back({kTilesListName, TilesListText(frames)});
    return inputs;
  };
  // j is captured by value, because the loop's variable is gone when the command is asked for.
  for (int j = 0; j < static_cast<int>(batches.size()); ++j)
    work.before.push_back([&, j] {
      return FastBatchCommand(
          sheet_run.encoder, choice.threads, BatchListName(j),
          BatchPicksName(j), BatchPlan(plan, batches[j]), batches[j],
          sheet_run.tile, BatchFramesName(j), look.tile_filters, look.measure);
    });
  work.before_check = [&](HeldFolder& folder) {
    // Every batch's frames are tested, so that the test knows each one
    // that fails.
    bool pass = true;
    for (int j = 0; j < static_cast<int>(batches.size()); ++j) {
      std::string picks;
      // An unreadable or unplanned print ends the check at once; a failed frame test only clears
      // pass.
      if (!folder.ReadWholeFile(BatchPicksName(j), kLargestPicks, &picks) ||
          !BatchPicksMatch(ReadPickedPts(picks), plan, batches[j], tiles))
        return false;
      if (look.frames_pass && !look.frames_pass(picks, batches[j].lo))
        pass = false;
    }
    return pass;
  };
  work.before_ended = [&] { taken.GiveBack(); };
  work.command = [&](const std::string& picture) {
    return FastTilesCommand(sheet_run.encoder, kTilesListName, plan,
                            settings.columns, settings.rows, picture,
                            look.sheet_filters);
  };
  work.check = [](HeldFolder&) { return true; };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

}  // namespace quelmo
