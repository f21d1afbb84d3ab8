#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/platform_parts.h"
#include "state/run_state.h"

namespace quelmo {
namespace fs = std::filesystem;

namespace {

// An unset and an empty variable count alike. The failure is recorded without stopping the test,
// so callers go on with an empty path.
std::string FromEnvironment(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set: run the tests through CTest";
    return std::string();
  }
  return value;
}

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode writes the text byte for byte; text mode would turn "\n" into "\r\n" on Windows.
  std::ofstream out(PathOf(path), std::ios::binary);
  out << text;
}

// Puts a program into a folder: a link where the platform allows one that
// the program cannot see through, a copy otherwise.
void Place(const std::string& from, const fs::path& to, bool may_link) {
  std::error_code error;
  if (may_link) {
#ifdef _WIN32
    fs::create_hard_link(PathOf(from), to, error);
#else
    fs::create_symlink(PathOf(from), to, error);
#endif
    // A link that cannot be made, for example a hard link across two volumes, is no failure:
    // control falls through to the copy. The copy takes no error code, so it throws when it fails
    // too.
    if (!error) return;
  }
  fs::copy_file(PathOf(from), to, fs::copy_options::overwrite_existing);
}

}  // namespace

std::string BuiltProgram() { return FromEnvironment("QUELMO_TEST_PROGRAM"); }
std::string RealEncoder() { return FromEnvironment("QUELMO_TEST_FFMPEG"); }
std::string FakeEncoder() {
  return FromEnvironment("QUELMO_TEST_FAKE_ENCODER");
}

namespace {

// Starts a program with a whole command line and waits for its end.
int RunCommandLine(const std::string& program, const std::string& command_line,
                   PlatformHandle output = kNoHandle) {
  ProcessApi& processes = *PlatformProcessApi();
  StartRequest request;
  request.program = program;
  request.command_line = command_line;
  request.output = output;
  StartedProcess started;
  uint32_t error = 0;
  // -1 stands for a program that never ran. Host::Run and RunWithOutput rely on it to record a
  // failure.
  if (!processes.StartProcess(request, &started, &error)) return -1;
  processes.WaitForProcess(started.process, -1);
  uint32_t status = 0;
  processes.ExitCode(started.process, &status);
  processes.Close(started.process);
  if (started.thread != kNoHandle) processes.Close(started.thread);
  return static_cast<int>(status);
}

}  // namespace

int RunAndWait(const std::string& program,
               const std::vector<std::string>& arguments) {
  // The command line carries the program's own name first, as the child expects it; the arguments
  // follow, each quoted by QuoteArgument.
  std::string command_line = "\"" + program + "\"";
  for (const std::string& argument : arguments)
    command_line += " " + QuoteArgument(argument);
  return RunCommandLine(program, command_line);
}

Host::Host(Encoder encoder) {
  // Both folders must exist before Place runs, since neither linking nor copying creates the
  // parent folder.
  fs::create_directories(dir_.path() / "app");
  fs::create_directories(dir_.path() / "movies");
  app_ = dir_.Child("app");
  movies_ = dir_.Child("movies");
#ifdef _WIN32
  program_ = app_ + "\\quelmo.exe";
#else
  program_ = app_ + "/quelmo";
#endif
  // The program is copied: it takes the folder it really lies in as its own.
  Place(BuiltProgram(), PathOf(program_), false);
  // Either encoder gets the same name, kEncoderName, beside the program, so the program is started
  // the same way for both. The real one may be linked, which spares a copy for each Host.
  if (encoder == kRealEncoder) {
    Place(RealEncoder(), PathOf(app_) / kEncoderName, true);
    // The Windows program's font lies beside it, as in the zip.
    const fs::path font =
        PathOf(BuiltProgram()).parent_path() / "DejaVuSans.ttf";
    if (kWindows && fs::exists(font))
      Place(font.string(), PathOf(app_) / "DejaVuSans.ttf", false);
  } else
    Place(FakeEncoder(), PathOf(app_) / kEncoderName, false);
}

std::string Host::Movie(const std::string& relative) const {
  std::string path = movies_ + kPathSeparator + relative;
  std::replace(path.begin(), path.end(), '/', kPathSeparator);
  return path;
}

void Host::DebugOn() const {
  WriteText(app_ + kPathSeparator + "quelmo.debug", "");
}

int Host::Run(const std::string& argument_text) const {
  // The argument text is passed on as it stands, so quoting is the test's own task (see Q) and odd
  // quoting can be tested too.
  int status =
      RunCommandLine(program_, "\"" + program_ + "\" " + argument_text);
  if (status == -1) ADD_FAILURE() << "cannot start " << program_;
  return status;
}

int Host::RunWithOutput(const std::string& argument_text,
                        PlatformHandle output) const {
  int status =
      RunCommandLine(program_, "\"" + program_ + "\" " + argument_text, output);
  if (status == -1) ADD_FAILURE() << "cannot start " << program_;
  return status;
}

StartedProcess Host::Start(const std::string& argument_text) const {
  ProcessApi& processes = *PlatformProcessApi();
  StartRequest request;
  request.program = program_;
  request.command_line = "\"" + program_ + "\" " + argument_text;
  StartedProcess started;
  uint32_t error = 0;
  // A failed start is recorded but does not stop the test; the caller then gets a StartedProcess
  // that holds no running program.
  if (!processes.StartProcess(request, &started, &error))
    ADD_FAILURE() << "cannot start " << program_;
  return started;
}

bool Host::LogExists() const {
  return fs::exists(PathOf(app_ + kPathSeparator + "quelmo_replacement.log"));
}

std::vector<std::string> Host::Log() const {
  return LogMessages(app_ + kPathSeparator + "quelmo_replacement.log");
}

std::vector<std::string> LogMessages(const std::string& log_file) {
  std::string content = ReadFileBytes(log_file);
#ifdef _WIN32
  // Lines are split at the platform's own line end, so on Windows a bare "\n" does not end a line
  // and stays inside the message.
  const std::string end = "\r\n";
#else
  const std::string end = "\n";
#endif
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < content.size()) {
    size_t stop = content.find(end, start);
    if (stop == std::string::npos) {
      ADD_FAILURE() << "a log line without its line end";
      // The rest of the content is taken as the last line; start then lands past the end and the
      // loop stops.
      stop = content.size();
    }
    std::string line = content.substr(start, stop - start);
    // The first " - " ends the timestamp; later ones belong to the message. "12:00:01 - .ERROR -
    // x" has its dash at 8, and substr(11) gives ".ERROR - x". The checks before line[0] also rule
    // out an empty line.
    size_t dash = line.find(" - ");
    if (dash == std::string::npos || dash == 0 ||
        !std::isdigit(static_cast<unsigned char>(line[0]))) {
      ADD_FAILURE() << "a log line without its timestamp: " << line;
      messages.push_back(line);
    } else {
      messages.push_back(line.substr(dash + 3));
    }
    start = stop + end.size();
  }
  return messages;
}

void Host::SetFakeReport(const std::string& report) const {
  WriteText(app_ + kPathSeparator + "fake_report.txt", report);
}

void Host::SetFakeSheet(const std::string& mode) const {
  WriteText(app_ + kPathSeparator + "fake_sheet.txt", mode);
}

std::vector<std::vector<std::string>> Host::FakeCalls() const {
  std::istringstream in(
      ReadFileBytes(app_ + kPathSeparator + "fake_calls.txt"));
  // "--" closes a call by opening the next, so the list starts with one open call and ends with
  // one too many. Lines a, b, --, c, -- give {a, b}, {c}, {}, and the final pop_back leaves two
  // calls. An empty file gives none, and arguments not yet closed by "--" are dropped.
  std::vector<std::vector<std::string>> calls(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--")
      calls.emplace_back();
    else
      calls.back().push_back(line);
  }
  calls.pop_back();
  return calls;
}

std::vector<std::string> Host::MovieFolderFiles() const {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(PathOf(movies_))) {
    if (!entry.is_regular_file()) continue;
    std::u8string relative =
        entry.path().lexically_relative(PathOf(movies_)).generic_u8string();
    // A u8string holds char8_t, which does not convert to std::string by itself, so the UTF-8
    // bytes are copied one by one.
    files.emplace_back(relative.begin(), relative.end());
  }
  // Directory iteration has no set order; sorting lets tests compare with a fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

uint32_t FakeGrandchildPid(const Host& host) {
  std::string text =
      ReadFileBytes(host.app() + kPathSeparator + "fake_grandchild_pid.txt");
  return text.empty() ? 0 : static_cast<uint32_t>(std::stoul(text));
}

uint32_t FakeEncoderPid(const Host& host) {
  std::string text =
      ReadFileBytes(host.app() + kPathSeparator + "fake_pid.txt");
  return text.empty() ? 0 : static_cast<uint32_t>(std::stoul(text));
}

namespace {

// FNV-1a, 64 bits: the same name for the same text on every platform.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  // The bytes are taken as unsigned: with a signed char, those from 128 up would be sign-extended
  // and change the hash. The multiplication wraps modulo 2^64, as FNV-1a intends.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The name a movie made by these arguments has in the cache, or "" when it
// may not be kept: an input that is not a lavfi source, or no output.
std::string CacheName(const std::string& encoder,
                      const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments.back().starts_with("-")) return "";
  bool input = false;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "-i") continue;
    // Each input must be written exactly as -f lavfi -i, in that order. A file input could change
    // its content under the same name, so a single one rules out caching.
    if (i < 2 || arguments[i - 2] != "-f" || arguments[i - 1] != "lavfi")
      return "";
    input = true;
  }
  if (!input) return "";
  std::error_code error;
  const fs::path program = PathOf(encoder);
  // Size and write time join the key, so a replaced encoder gets new cache names instead of the
  // old one's movies.
  const uintmax_t size = fs::file_size(program, error);
  if (error) return "";
  const auto changed = fs::last_write_time(program, error);
  if (error) return "";
  // The zero bytes keep neighbouring pieces apart: without them, "ab", "c" and "a", "bc" would
  // give the same key.
  std::string key = encoder + '\0' + std::to_string(size) + '\0' +
                    std::to_string(changed.time_since_epoch().count());
  // The output path, the last argument, is left out so that tests writing to different folders
  // share a movie. Its extension still counts, because FFmpeg picks the container by it when no -f
  // names one.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) key += '\0' + arguments[i];
  const std::string extension = PathOf(arguments.back()).extension().string();
  // 16 hexadecimal digits and the closing zero.
  char name[17];
  snprintf(name, sizeof name, "%016llx",
           static_cast<unsigned long long>(Fnv1a(key + '\0' + extension)));
  return name + extension;
}

}  // namespace

namespace {

// How long a test waits for the movie another test is making for it (a
// feature of the slowest encoder here takes about a minute) before it makes
// the movie itself.
constexpr auto kMakingWait = std::chrono::minutes(5);

// Waits while a folder named making lies beside kept: the mark of a test that
// makes that movie now. True when the movie is there at the end.
bool WaitForMaker(const fs::path& kept, const fs::path& making) {
  // The steady clock keeps the limit unaffected by changes to the system time. The wait also ends
  // when the mark goes without a movie, as after a failed encoding; the caller then makes the
  // movie itself.
  const auto until = std::chrono::steady_clock::now() + kMakingWait;
  std::error_code error;
  while (fs::exists(making, error) && !fs::exists(kept, error) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fs::exists(kept, error);
}

}  // namespace

int EncodeMovie(const std::vector<std::string>& arguments) {
  const std::string encoder = RealEncoder();
  const char* folder = getenv("QUELMO_TEST_MOVIE_CACHE");
  const std::string name =
      folder == nullptr || *folder == '\0' ? "" : CacheName(encoder, arguments);
  if (name.empty()) return RunAndWait(encoder, arguments);
  const fs::path kept = PathOf(folder) / name;
  const fs::path movie = PathOf(arguments.back());
  std::error_code error;
  // Errors of the cache are ignored from here on: if the folder cannot be used, the copy below
  // fails and the encoder simply runs.
  fs::create_directories(PathOf(folder), error);
  // One test makes a movie; one that asks for it meanwhile (in another tree,
  // say) waits for it rather than making it too. The mark is a folder: its
  // making either succeeds or finds it there, on every platform.
  fs::path making = kept;
  making += ".making";
  bool maker = false;
  if (!fs::exists(kept, error)) {
    // A mark older than the wait was left by a run that ended meanwhile.
    const auto marked = fs::last_write_time(making, error);
    if (!error && fs::file_time_type::clock::now() - marked > kMakingWait)
      fs::remove(making, error);
    // True just for the one that really created the folder, and that one must remove it again. A
    // waiter that gave up clears the mark but does not become the maker.
    maker = fs::create_directory(making, error);
    if (!maker && !WaitForMaker(kept, making)) fs::remove(making, error);
  }
  if (fs::copy_file(kept, movie, fs::copy_options::overwrite_existing, error)) {
    // Reached when another test finished the movie between the look for it and the making of the
    // mark.
    if (maker) fs::remove(making, error);
    return 0;
  }
  const int status = RunAndWait(encoder, arguments);
  if (status == 0) {
    // Kept under a name of its own first: a test that looks meanwhile finds
    // either no movie or the whole of one.
    fs::path draft = kept;
    draft += "." + std::to_string(std::random_device{}()) + ".part";
    if (fs::copy_file(movie, draft, fs::copy_options::overwrite_existing,
                      error))
      fs::rename(draft, kept, error);
    // A draft that could not be copied or renamed is dropped; the status stays the encoder's, as
    // the movie itself was made.
    if (error) fs::remove(draft, error);
  }
  // Removed after the rename, so that waiters find the movie once the mark is gone, and after a
  // failure too, so that they do not wait out the full limit.
  if (maker) fs::remove(making, error);
  return status;
}

void MakeMovie(const std::string& path, int seconds,
               const std::vector<std::string>& tags) {
  fs::create_directories(PathOf(path).parent_path());
  // Stripe number X*9/W is light (235) when that bit of the second is set, else dark (16). Second
  // 5 is binary 101, so stripes 0 and 2 are light. Nine bits reach 511; second 512 would look like
  // 0.
  std::string source =
      "nullsrc=s=160x90:r=1:d=" + std::to_string(seconds) +
      ",format=gray,geq=lum='if(bitand(trunc(T)\\,pow(2\\,trunc(X*9/W)))"
      "\\,235\\,16)'";
  std::vector<std::string> arguments = {
      "-nostdin", "-loglevel", "error",    "-y",      "-f",   "lavfi",
      "-i",       source,      "-pix_fmt", "yuv420p", "-c:v", "libx264",
      "-preset",  "ultrafast", "-g",       "10"};
  for (const std::string& tag : tags) {
    arguments.push_back("-metadata");
    arguments.push_back(tag);
  }
  // The path goes last, because EncodeMovie takes the last argument as the output.
  arguments.insert(arguments.end(), {"-f", "matroska", path});
  int status = EncodeMovie(arguments);
  ASSERT_EQ(status, 0) << "the encoder could not make " << path;
}

Picture ReadPicture(const std::string& path) {
  Picture picture;
  std::string pgm = path + ".pgm";
  int status = RunAndWait(
      RealEncoder(), {"-nostdin", "-loglevel", "error", "-y", "-i", path,
                      "-pix_fmt", "gray", "-f", "image2", "-c:v", "pgm", pgm});
  EXPECT_EQ(status, 0) << "the encoder could not read " << path;
  std::string data = ReadFileBytes(pgm);
  fs::remove(PathOf(pgm));
  std::istringstream in(data);
  std::string magic;
  int max = 0;
  in >> magic >> picture.width >> picture.height >> max;
  // Takes exactly the one whitespace byte after the maximum. Skipping whitespace in general could
  // swallow pixels whose values look like it. For "P5\n640 360\n255\n" the pixels then start at
  // offset 15.
  in.get();
  if (magic != "P5" || max != 255) {
    ADD_FAILURE() << "not a gray picture: " << path;
    return Picture();
  }
  size_t size = static_cast<size_t>(picture.width) * picture.height;
  size_t offset = static_cast<size_t>(in.tellg());
  // Checked before the slice, which would otherwise run past the end of a truncated file.
  if (data.size() < offset + size) {
    ADD_FAILURE() << "a short picture: " << path;
    return Picture();
  }
  picture.gray.assign(data.begin() + offset, data.begin() + offset + size);
  return picture;
}

int SecondShown(const Picture& sheet, int column, int row, int tile_width,
                int tile_height) {
  int second = 0;
  int y = row * tile_height + tile_height / 2;
  for (int bit = 0; bit < 9; ++bit) {
    // Samples the middle of each stripe, away from edges blurred by scaling and JPEG. In a tile
    // 160 wide, bit 0 is read at x = 8, bit 1 at 26 and bit 8 at 151.
    int x = column * tile_width + (2 * bit + 1) * tile_width / 18;
    if (sheet.At(x, y) > 128) second |= 1 << bit;
  }
  return second;
}

void Touch(const std::string& path) {
  std::filesystem::create_directories(PathOf(path).parent_path());
  std::ofstream(PathOf(path)) << "x";
}

void MakeLongMovie(const std::string& path, int seconds) {
  // Twelve stripes over 192 pixels are 16 wide each, so their edges fall on H.264's macroblock
  // borders. SecondShown reads nine stripes and does not fit these frames.
  const std::string source =
      "nullsrc=s=192x108:r=1:d=" + std::to_string(seconds) +
      ",format=gray,geq=lum='if(bitand(trunc(T)\\,pow(2\\,trunc(X*12/W)))"
      "\\,235\\,16)'";
  ASSERT_EQ(EncodeMovie({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                         "-i", source, "-pix_fmt", "yuv420p", "-c:v", "libx264",
                         "-preset", "ultrafast", "-g", "10", "-f",
                         path.ends_with(".mp4") ? "mp4" : "matroska", path}),
            0);
}

}  // namespace quelmo
