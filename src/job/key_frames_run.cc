/*
 * Makes the key-frame sheet by handing a FolderWork of file names, inputs and commands to
 * RunIntoFreshFolder. RunKeyFramesAlone picks between two ways: several batch graphs at once,
 * whose frames a last command tiles, or one graph that makes the whole sheet. The batches are used
 * only without a look's count, for a JPEG sheet in a suitable pixel format, and when at least two
 * decoders come out of the choice. The callbacks capture locals by reference, so a FolderWork must
 * not outlive the call that fills it.
 */
#include "job/key_frames_run.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "job/fast_parallel.h"
#include "job/ffmpeg_commands.h"
#include "state/cores_taken.h"

namespace quelmo {
namespace {

// The plan's batches at once, each a graph of its own writing its tiles,
// then the tiling run (see job/fast_parallel.h).
FolderRun RunBatches(const RunState& run, const SheetRun& sheet_run,
                     const std::string& movie, int decoders,
                     CoresTaken& taken) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const std::vector<FastBatch> batches =
      FastBatches(static_cast<int64_t>(plan.entries.size()), decoders);
  auto batch_plan = [&](int j) {
    FastPlan part = BatchPlan(plan, batches[j]);
    // The graph seeks each frame to its inpoint less start_us, so every batch needs the whole
    // plan's start: an inpoint of 20500000 with a start of 500000 seeks to 20 s.
    part.start_us = plan.start_us;
    return part;
  };
  FolderWork work;
  for (int j = 0; j < static_cast<int>(batches.size()); ++j)
    for (const std::string& name : {BatchListName(j), BatchFramesName(j)})
      work.own_names.push_back(name);
  work.own_names.push_back(kTilesListName);
  work.inputs = [&] {
    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> frames;
    for (int j = 0; j < static_cast<int>(batches.size()); ++j) {
      inputs.push_back({BatchListName(j),
                        KeyFramesAloneBatchGraph(movie, batch_plan(j),
                                                 batches[j], sheet_run.tile,
                                                 sheet_run.movie_dec_threads)});
      // The list names the batches in rising j, which keeps the tiles in the plan's order.
      frames.push_back(BatchFramesName(j));
    }
    inputs.push_back({kTilesListName, TilesListText(frames)});
    return inputs;
  };
  // j is captured by value, since each command is built after the loop has moved on; the locals
  // outside the loop can stay references.
  for (int j = 0; j < static_cast<int>(batches.size()); ++j)
    work.before.push_back([&, j] {
      return KeyFramesAloneBatchCommand(sheet_run.encoder, BatchListName(j),
                                        BatchFramesName(j));
    });
  work.before_check = [](HeldFolder&) { return true; };
  // The batches are done by now and the tiling is a single command, so the extra cores go back
  // before it.
  work.before_ended = [&] { taken.GiveBack(); };
  work.command = [&](const std::string& picture) {
    return FastTilesCommand(sheet_run.encoder, kTilesListName, plan,
                            settings.columns, settings.rows, picture);
  };
  work.check = [](HeldFolder&) { return true; };
  return RunIntoFreshFolder(run, sheet_run.path, sheet_run.names,
                            sheet_run.sheet, work);
}

}  // namespace

FolderRun RunKeyFramesAlone(const RunState& run, const SheetRun& sheet_run,
                            const std::string& movie, CountedFrames* counted,
                            int* decoders) {
  const RunSettings& settings = sheet_run.settings;
  const FastPlan& plan = sheet_run.fast_plan;
  const MovieLook& look = sheet_run.look;
  const int64_t tiles = int64_t{settings.columns} * settings.rows;
  *decoders = 1;
  // Each frame has a decoder of its own, on one thread: several graphs at
  // once share the frames out over the cores, as the fast sheet's batches.
  if (counted == nullptr && run.output.format == SheetFormat::kJpg &&
      BatchesKeepThePixels(sheet_run.pixel_format)) {
    const int64_t entries = static_cast<int64_t>(plan.entries.size());
    const int machine = run.env.system->CoreCount();
    // The first choice assumes the whole machine and only sets how many cores to ask for, less the
    // one this run already counts as its own: a choice of 4 asks for 3.
    CoresTaken taken(run.cores,
                     ChooseDecoders(machine, entries, sheet_run.frame_pixels,
                                    PlanDecodes(plan), run.decoders)
                             .decoders -
                         1);
    const int cores = run.cores != nullptr ? 1 + taken.count() : machine;
    // Chosen again from the cores really obtained: if only 1 of 3 was granted, cores is 2 and the
    // batches are cut for that. Below two decoders the single graph runs instead.
    const FastDecoders choice =
        ChooseDecoders(cores, entries, sheet_run.frame_pixels,
                       PlanDecodes(plan), run.decoders);
    if (choice.decoders >= 2) {
      *decoders = choice.decoders;
      return RunBatches(run, sheet_run, movie, choice.decoders, taken);
    }
  }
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
      // The plan can hold one entry past the last tile, so the tiles cap the count: 3 entries on a
      // 2 by 1 sheet keep 2, while a short movie keeps what it has.
      counted->kept =
          std::min<int64_t>(static_cast<int64_t>(plan.entries.size()), tiles);
      // Ticks become seconds after the movie's start: pts 20500 at 1/1000 with a start of 500000
      // gives 20.0. With nothing kept there is no last entry to index, and last_time stays as it
      // was.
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
