// The fast sheet's readers of FFmpeg's texts (the packet listing, the probe
// report, the print of the frames kept) and its plan.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "job/fast_sheet.h"
#include "job/ffmpeg_text.h"

namespace {

// Reads the next n bytes of the input as a number (fewer at its end).
struct Bytes {
  const uint8_t* data;
  size_t size;
  uint64_t Next(int n) {
    uint64_t value = 0;
    for (int i = 0; i < n && size > 0; ++i, ++data, --size)
      value = value << 8 | *data;
    return value;
  }
};

// The plan of any listing: a reason and no entries, or at most tiles + 1
// entries in the order of their time stamps, each seek before its frame.
void CheckPlan(const quelmo::PacketListing& listing, int64_t start_us,
               int32_t begin, int64_t tiles, std::optional<int64_t> length_us) {
  const quelmo::FastPlan plan =
      quelmo::PlanFastSheet(listing, start_us, begin, tiles, length_us);
  if (!plan.fallback.empty()) {
    FUZZ_CHECK(plan.entries.empty());
    return;
  }
  FUZZ_CHECK(!plan.entries.empty());
  FUZZ_CHECK(plan.entries.size() <= static_cast<uint64_t>(tiles) + 1);
  FUZZ_CHECK(plan.num == listing.num && plan.den == listing.den);
  for (size_t k = 1; k < plan.entries.size(); ++k) {
    FUZZ_CHECK(plan.entries[k].pts > plan.entries[k - 1].pts);
    FUZZ_CHECK(plan.entries[k].inpoint_us > plan.entries[k - 1].inpoint_us);
  }
  FUZZ_CHECK(quelmo::SlotTicks(plan) > quelmo::MiddleTicks(plan));
  FUZZ_CHECK(quelmo::MiddleTicks(plan) >= 1);
  const std::string list = quelmo::ConcatListText("/m/a.mp4", plan);
  size_t files = 0;
  for (size_t at = list.find("\nfile '"); at != std::string::npos;
       at = list.find("\nfile '", at + 1))
    ++files;
  FUZZ_CHECK(files == plan.entries.size());
  // No print matches a plan but the one of its own frames, and none that
  // lacks one of the tiles.
  FUZZ_CHECK(!quelmo::PicksMatchPlan({}, plan, tiles));
}

// A listing formed from the input as FFmpeg prints it reads back exactly.
void CheckFormedListing(Bytes bytes) {
  const int64_t num = static_cast<int64_t>(bytes.Next(5) % 0xFFFFFFFFFF) + 1;
  const int64_t den = static_cast<int64_t>(bytes.Next(5) % 0xFFFFFFFFFF) + 1;
  const int64_t start_us = static_cast<int64_t>(bytes.Next(8));
  const int32_t begin = static_cast<int32_t>(bytes.Next(4));
  const int64_t tiles = static_cast<int64_t>(bytes.Next(2) % 1000) + 1;
  std::string text =
      "#tb 0: " + std::to_string(num) + "/" + std::to_string(den) + "\r\n";
  std::vector<quelmo::ListedPacket> rows;
  while (bytes.size >= 9) {
    quelmo::ListedPacket row;
    const uint8_t kind = static_cast<uint8_t>(bytes.Next(1));
    // Small steps mostly, any 64-bit value now and then.
    const uint64_t raw = bytes.Next(8);
    // (Wrapping sums: any 64-bit value is a time stamp FFmpeg may print.)
    const uint64_t last = rows.empty() ? 0 : rows.back().pts;
    row.pts =
        static_cast<int64_t>(kind & 0x80 ? raw : last + raw % 100000 - 20000);
    row.dts =
        rows.empty()
            ? row.pts
            : static_cast<int64_t>(static_cast<uint64_t>(rows.back().dts) + 1);
    row.key = (kind & 1) != 0;
    rows.push_back(row);
    char line[200];
    std::snprintf(line, sizeof line, "0, %10lld, %10lld, %8d, %8d, 0x%08x%s\n",
                  static_cast<long long>(row.dts),
                  static_cast<long long>(row.pts), 1, 100, 0,
                  row.key ? (kind & 2 ? "" : ", F=0x1") : ", F=0x0");
    text += line;
  }
  const quelmo::PacketListing listing = quelmo::ReadPacketListing(text);
  FUZZ_CHECK(listing.has_time_base && listing.num == num && listing.den == den);
  FUZZ_CHECK(listing.unreadable_lines == 0);
  FUZZ_CHECK(listing.packets.size() == rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    FUZZ_CHECK(listing.packets[i].pts == rows[i].pts);
    FUZZ_CHECK(listing.packets[i].dts == rows[i].dts);
    FUZZ_CHECK(listing.packets[i].key == rows[i].key);
  }
  CheckPlan(listing, start_us % 4000000000000000, begin, tiles, std::nullopt);
  CheckPlan(listing, static_cast<int64_t>(start_us), begin, tiles,
            static_cast<int64_t>(bytes.Next(8)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = quelmo_fuzz::TextOf(data, size);
  const std::vector<std::string> texts = quelmo_fuzz::CutAtNul(input);

  // Any text: the readers never fail, and what they give holds together.
  const quelmo::PacketListing listing = quelmo::ReadPacketListing(texts[0]);
  if (listing.has_time_base) FUZZ_CHECK(listing.num > 0 && listing.den > 0);
  const quelmo::ProbeFacts facts =
      quelmo::ReadProbeFacts(texts.size() > 1 ? texts[1] : texts[0]);
  FUZZ_CHECK(facts.video_streams >= 0 && facts.duration_lines >= 0);
  if (facts.start_us) FUZZ_CHECK(facts.duration_lines >= 1);
  const std::string why = quelmo::ProbeFallback(facts);
  if (why.empty()) FUZZ_CHECK(facts.duration_lines == 1 && facts.start_us);
  const std::vector<int64_t> picked =
      quelmo::ReadPickedPts(texts.size() > 2 ? texts[2] : texts[0]);
  for (int64_t tiles : {int64_t{1}, int64_t{4}, int64_t{100}}) {
    CheckPlan(listing, facts.start_us.value_or(0), 7, tiles, facts.length_us);
    quelmo::FastPlan plan =
        quelmo::PlanFastSheet(listing, 0, 0, tiles, facts.length_us);
    quelmo::PicksMatchPlan(picked, plan, tiles);
  }

  // The print of the kept frames, formed from numbers, reads back.
  {
    Bytes bytes{data, size};
    std::vector<int64_t> values;
    std::string print;
    while (bytes.size >= 8 && values.size() < 64) {
      values.push_back(static_cast<int64_t>(bytes.Next(8)));
      print += "frame:" + std::to_string(values.size() - 1) +
               "    pts:" + std::to_string(values.back()) +
               "  pts_time:1\nquelmo=1\n";
    }
    FUZZ_CHECK(quelmo::ReadPickedPts(print) == values);
  }

  CheckFormedListing(Bytes{data, size});
  return 0;
}
