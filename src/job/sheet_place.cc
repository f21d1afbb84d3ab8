/*
 * Looks at what already has the sheet's name and words a refusal if it is a folder, a device or
 * pipe, or the movie itself.
 */
#include "job/sheet_place.h"

namespace quelmo {

std::optional<std::string> SheetPlaceProblem(FileSystem& files,
                                             const std::string& movie,
                                             const std::string& sheet) {
  PathFacts there;
  // Both an absent path and one that cannot be looked at pass here.
  if (files.LookAt(sheet, &there) != Presence::kPresent) return std::nullopt;
  switch (there.kind) {
    case PathKind::kFolder:
      return "-o " + sheet + " is a folder, which the sheet would replace";
    case PathKind::kOther:
      return "-o " + sheet +
             " is a device or a pipe, not a file the sheet may replace";
    case PathKind::kFile:
      break;
  }
  PathFacts movie_facts;
  // Compares identities, not paths, so links are caught; the names only choose the wording.
  if (files.LookAt(movie, &movie_facts) == Presence::kPresent &&
      movie_facts.id == there.id)
    return "-o " + sheet + " is the movie " + movie +
           (sheet == movie ? " itself" : " by another name") +
           ", which the sheet would replace";
  return std::nullopt;
}

}  // namespace quelmo
