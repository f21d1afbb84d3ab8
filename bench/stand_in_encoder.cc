// The stand-in encoder of the benchmarks: it does what the tool asks of
// FFmpeg in as little time as a program can, so that what a run costs beyond
// it is the tool's own cost.
//
// Called without "-vf" (the length probe) it prints a fixed report of a
// 10-minute movie to standard error and ends with status 1, as FFmpeg does
// when it is given no output; a movie whose name holds "short" is reported
// as 30 seconds long. Called with "-vf" (a sheet run) it writes a 16x16 JPEG
// to its last argument, after sleeping QUELMO_STAND_IN_SLEEP_MS
// milliseconds when that variable is set (for the probes of overlapping
// sheet runs).
//
// QUELMO_STAND_IN_REPORT names a file whose text is printed instead of the
// 10-minute report (a real movie's report, so that the tool forms the
// commands it forms for that movie). QUELMO_STAND_IN_RECORD names a file to
// which each run appends its arguments, argv[0] first: one line per run,
// each argument in hexadecimal, separated by blanks (bench/table.py
// replays them with the real FFmpeg).
//
// QUELMO_STAND_IN_FORWARD names a real FFmpeg of the Windows build (the
// recording of the tool's commands under Wine, bench/wine_fast.py): each
// run then appends every ffconcat list it is given to the record's name
// with ".lists" added (a line each: its name and its text in hexadecimal)
// and hands its arguments to that FFmpeg through the command processor
// (which the child's standard streams are this run's), ending with its
// status.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const unsigned char kPicture[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
    0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x10,
    0x4c, 0x61, 0x76, 0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30,
    0x30, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x08,
    0x08, 0x08, 0x07, 0x07, 0x07, 0x06, 0x06, 0x07, 0x07, 0x08, 0x08, 0x08,
    0x08, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x0a, 0x0a,
    0x0a, 0x0c, 0x0c, 0x0b, 0x0b, 0x0e, 0x0e, 0x0e, 0x11, 0x11, 0x14, 0xff,
    0xc4, 0x00, 0x4a, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10,
    0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xff, 0xda,
    0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00,
    0x00, 0x0f, 0xff, 0xd9,
};

const char kReport[] =
    "ffmpeg version 5.1 Copyright (c) 2000-2022 the FFmpeg developers\n"
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'movie':\n"
    "  Duration: 00:10:00.00, start: 0.000000, bitrate: 1205 kb/s\n"
    "  Stream #0:0(und): Video: h264 (High), yuv420p, 1280x720, 25 fps\n"
    "At least one output file must be specified\n";

const char kShortReport[] =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'movie':\n"
    "  Duration: 00:00:30.00, start: 0.000000, bitrate: 1205 kb/s\n"
    "At least one output file must be specified\n";

std::string Hex(const std::string& text) {
  std::string hex;
  for (char c : text) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

void Append(const std::string& path, const std::string& line) {
  if (std::FILE* record = std::fopen(path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), record);
    std::fclose(record);
  }
}

void Record(int argc, char** argv) {
  const char* path = std::getenv("QUELMO_STAND_IN_RECORD");
  if (path == nullptr) return;
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += Hex(argv[i]);
  }
  Append(path, line + '\n');
}

std::string ReportFile(const char* path);

// The lists kept, then the real FFmpeg run with the same arguments, each
// between double quotes, the whole line once more (the command processor
// takes off the outer pair).
int Forward(const char* encoder, int argc, char** argv) {
  const char* path = std::getenv("QUELMO_STAND_IN_RECORD");
  std::string line = "\"\"" + std::string(encoder) + "\"";
  for (int i = 1; i < argc; ++i) {
    line += std::string(" \"") + argv[i] + "\"";
    if (path == nullptr || i + 1 >= argc || std::strcmp(argv[i], "-i") != 0)
      continue;
    const std::string text = ReportFile(argv[i + 1]);
    if (text.starts_with("ffconcat version"))
      Append(std::string(path) + ".lists",
             Hex(argv[i + 1]) + " " + Hex(text) + "\n");
  }
  std::fflush(nullptr);
  return std::system((line + "\"").c_str()) == 0 ? 0 : 1;
}

std::string ReportFile(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
      text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Record(argc, argv);
  if (const char* encoder = std::getenv("QUELMO_STAND_IN_FORWARD"))
    return Forward(encoder, argc, argv);
  bool sheet_run = false;
  bool short_movie = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-vf") == 0) sheet_run = true;
    if (std::strstr(argv[i], "short") != nullptr) short_movie = true;
  }
  if (!sheet_run) {
    const char* given = std::getenv("QUELMO_STAND_IN_REPORT");
    std::string report = short_movie ? kShortReport : kReport;
    if (given != nullptr && !short_movie) report = ReportFile(given);
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }
  if (const char* sleep = std::getenv("QUELMO_STAND_IN_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
  if (argc < 2) return 1;
  std::FILE* picture = std::fopen(argv[argc - 1], "wb");
  if (picture == nullptr) return 1;
  std::fwrite(kPicture, 1, sizeof kPicture, picture);
  return std::fclose(picture) == 0 ? 0 : 1;
}
