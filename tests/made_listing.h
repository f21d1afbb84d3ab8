// A packet listing made to order, for the tests of the fast sheet's plan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quelmo {

// A listing as FFmpeg prints it after "-ss begin": frames d ticks apart
// from o on, a key frame every gop frames (closed groups), with two
// B-frames between anchors when b_frames; the listing starts at the last
// key frame at or before the seek and its time stamps are shifted by it.
inline std::string MadeListing(int64_t d, int64_t num, int64_t den, int frames,
                               int gop, bool b_frames, int32_t begin, int64_t o,
                               int64_t start_us) {
  std::vector<int> order;
  for (int g = 0; g < frames; g += gop) {
    int end = std::min(g + gop, frames);
    order.push_back(g);
    int last = g;
    for (int a = g + 3; b_frames && a < end; a += 3) {
      order.insert(order.end(), {a, a - 2, a - 1});
      last = a;
    }
    for (int n = last + 1; n < end; ++n) order.push_back(n);
  }
  // av_rescale_q(start + begin, 1/1000000, num/den), halves away from 0.
  __extension__ __int128 a =
      static_cast<__int128>(start_us) + static_cast<__int128>(begin) * 1000000;
  __extension__ __int128 c = static_cast<__int128>(num) * 1000000;
  int64_t shift = static_cast<int64_t>(a < 0 ? -((-a * den + c / 2) / c)
                                             : (a * den + c / 2) / c);
  int key = 0;
  for (int n = 0; n < frames; n += gop)
    if (o + n * d <= shift) key = n;
  size_t first = 0;
  while (order[first] != key) ++first;
  std::string text =
      "#tb 0: " + std::to_string(num) + "/" + std::to_string(den) + "\n";
  for (size_t i = first; i < order.size(); ++i) {
    int n = order[i];
    char line[160];
    std::snprintf(
        line, sizeof line, "0, %10lld, %10lld, %8lld, %8d, 0x%08x%s\n",
        static_cast<long long>(o + (static_cast<int64_t>(i) - 2) * d - shift),
        static_cast<long long>(o + n * d - shift), static_cast<long long>(d),
        100 + n % 7, n, n % gop == 0 ? "" : ", F=0x0");
    text += line;
  }
  return text;
}

}  // namespace quelmo
