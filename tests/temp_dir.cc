/*
 * Makes a uniquely named folder for a test, builds paths and files inside it, and deletes the tree
 * on destruction. Names cross the interface as UTF-8 text and are turned into filesystem paths by
 * PathOf and back by Utf8.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace quelmo {
namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (;;) {
    std::ostringstream name;
    name << "quelmo-test-" << random() << "-" << counter++;
    path_ = fs::temp_directory_path() / name.str();
    std::error_code error;
    // create_directory returns false when the folder already exists, so a taken name leads to
    // another try and never to a shared folder.
    if (fs::create_directory(path_, error)) break;
  }
  // Resolves symbolic links in the temporary path, so it compares equal to resolved paths.
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, error);
}

std::string TempDir::Child(const std::string& name) const {
  return Utf8((path_ / PathOf(name)).make_preferred());
}

std::string TempDir::Write(const std::string& name,
                           const std::string& content) const {
  fs::path file = (path_ / PathOf(name)).make_preferred();
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  return Utf8(file);
}

std::string ReadFileBytes(const std::string& utf8_path) {
  std::ifstream in(PathOf(utf8_path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace quelmo
