// The names of a movie's path: folder, file name, name without extension
// and stem. The first byte picks the separator, the rest is the path.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "job/movie_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char separator = data[0] % 2 == 0 ? '/' : '\\';
  const std::string path = quelmo_fuzz::TextOf(data + 1, size - 1);
  const quelmo::MovieNames names = quelmo::MovieNamesOf(path, separator);

  // The file name is the last piece: no separator in it, and the folder,
  // the separator and it give the path back.
  FUZZ_CHECK(names.file_name.find(separator) == std::string::npos);
  if (path.find(separator) != std::string::npos) {
    FUZZ_CHECK(names.folder + separator + names.file_name == path);
  } else {
    FUZZ_CHECK(names.folder.empty());
    FUZZ_CHECK(names.file_name == path);
  }

  // The name without extension loses the last dot and what follows it, and
  // nothing else: the rest holds one dot, at its start.
  const std::string& bare = names.name_without_extension;
  FUZZ_CHECK(names.file_name.compare(0, bare.size(), bare) == 0);
  std::string extension = names.file_name.substr(bare.size());
  if (names.file_name.find('.') == std::string::npos) {
    FUZZ_CHECK(extension.empty());
  } else {
    FUZZ_CHECK(!extension.empty() && extension[0] == '.');
    FUZZ_CHECK(extension.find('.', 1) == std::string::npos);
  }

  // The stem and the extension give the path back; the stem is the folder
  // and the bare name (only the bare name without a folder).
  FUZZ_CHECK(names.stem + extension == path);
  if (path.find(separator) != std::string::npos) {
    FUZZ_CHECK(names.stem == names.folder + separator + bare);
  } else {
    FUZZ_CHECK(names.stem == bare);
  }
  return 0;
}
