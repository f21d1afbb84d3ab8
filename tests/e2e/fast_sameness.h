// What the end-to-end tests of the fast sheet share: the corpus's movies,
// the run logs compared but for the lines that may differ, and the method
// line a fast run logs.
#pragma once

#include <string>
#include <vector>

namespace quelmo {

struct CorpusMovie {
  const char* name;
  // The method line's ending the fast run must log: "fast (seek per tile)"
  // or the reason of the fallback; empty when the run ends before a sheet
  // is tried (both runs then end alike).
  const char* method;
  int late_begin;  // a begin whose last tile lies near the end
  // The method of the early begin, when it differs.
  const char* early_method = nullptr;
  // The method of twelve tiles from an early begin, when that is tried.
  const char* twelve_method = nullptr;
  // Judged by the tiles' likeness (see TilesAlike), not by bytes.
  bool alike = false;
};

// The folder of the test corpus (tests/corpus/make_corpus.sh); empty when
// none is given.
std::string Corpus();

// The log without the lines that may differ: the argument text and the
// method line (which must be there exactly when expected).
std::vector<std::string> Common(const std::vector<std::string>& log,
                                std::vector<std::string>* methods);

// The fast run's options: the corpus's frames are too small a work for
// several decoders of their own accord, so they are asked for.
inline constexpr char kFastOptions[] = "--fast --decoders 3 ";

// The fast method as the log names it: where the machine has two cores or
// more, an 8-bit movie's sheet goes through the decoders asked for.
void ExpectFastMethod(const CorpusMovie& movie, const std::string& expected,
                      const std::string& method);

}  // namespace quelmo
