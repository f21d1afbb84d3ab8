// A listener of the progress that records every call, one line each.
#pragma once

#include <string>
#include <vector>

#include "state/progress.h"

namespace quelmo {

// Keeps one text per call in the order received, so a test can compare a whole run with a list. It
// has no lock of its own.
class RecordingProgress : public Progress {
 public:
  std::vector<std::string> calls;
  void FolderEntered(const std::string& f) override {
    calls.push_back("folder " + f);
  }
  void MovieStarted(const std::string& m) override {
    calls.push_back("start " + m);
  }
  // Records the sheet and drops the movie: ("/v/a.avi", "/v/a.jpg") becomes "made /v/a.jpg".
  void MovieDone(const std::string&, const std::string& sheet) override {
    calls.push_back("made " + sheet);
  }
  void MovieSkipped(const std::string& m, const std::string& why) override {
    calls.push_back("skipped " + m + ": " + why);
  }
  void MovieFailed(const std::string& m, const std::string& why) override {
    calls.push_back("failed " + m + ": " + why);
  }
  void WalkDone() override { calls.push_back("walk done"); }
  void Stop() override { calls.push_back("stop"); }
};

}  // namespace quelmo
