// The Windows held folder's choices, driven by a fake of the system's steps
// that plays what a user who may write the movie's folder can do between
// any two of them: rename a folder aside and put a junction in its place.
#include "platform/held_folder_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quelmo {
namespace {

using Handle = FolderSteps::Handle;

// A tree of folders, files and junctions, and handles open on them, with
// Windows' rules of sharing: an entry opened without leave to delete it
// (held, or open to delete) can be neither opened to delete nor renamed by
// anyone else; a deleted entry goes, by whatever name it has, once its
// handle is closed.
class FakeSteps : public FolderSteps {
 public:
  enum class Kind { kFolder, kFile, kJunction };
  struct Node {
    Kind kind = Kind::kFolder;
    FolderOwner owner = FolderOwner::kOwn;
    std::map<std::string, int> children;
    int target = -1;  // a junction's
  };

  FakeSteps() { nodes_.push_back(Node{}); }  // the root, 0

  int Add(const std::string& path, Kind kind,
          FolderOwner owner = FolderOwner::kOwn, int target = -1) {
    const size_t cut = path.rfind('/');
    const int parent = cut == std::string::npos ? 0 : Find(path.substr(0, cut));
    nodes_.push_back(Node{kind, owner, {}, target});
    const int node = static_cast<int>(nodes_.size()) - 1;
    nodes_[parent].children[path.substr(cut + 1)] = node;
    return node;
  }
  // The entry a path leads to, junctions followed on the way (not at its
  // end); -1 for none.
  int Find(const std::string& path) const {
    int node = 0;
    size_t from = 0;
    while (from <= path.size() && !path.empty()) {
      const size_t cut = std::min(path.find('/', from), path.size());
      while (nodes_[node].kind == Kind::kJunction) node = nodes_[node].target;
      auto child = nodes_[node].children.find(path.substr(from, cut - from));
      if (child == nodes_[node].children.end()) return -1;
      node = child->second;
      from = cut + 1;
    }
    return node;
  }
  // A rename by someone else: refused while the entry is open without
  // leave to delete it.
  bool Rename(const std::string& from, const std::string& to) {
    const int node = Find(from);
    if (node < 0 || Find(to) >= 0 || Pinned(node)) return false;
    const size_t cut = from.rfind('/');
    const int parent = cut == std::string::npos ? 0 : Find(from.substr(0, cut));
    nodes_[parent].children.erase(from.substr(cut + 1));
    const size_t to_cut = to.rfind('/');
    const int to_parent =
        to_cut == std::string::npos ? 0 : Find(to.substr(0, to_cut));
    nodes_[to_parent].children[to.substr(to_cut + 1)] = node;
    return true;
  }
  // Everything below a path (junctions not followed), as paths.
  std::set<std::string> Below(const std::string& path) const {
    std::set<std::string> below;
    std::vector<std::pair<int, std::string>> todo = {{Find(path), path}};
    while (!todo.empty()) {
      auto [node, at] = todo.back();
      todo.pop_back();
      if (node < 0) continue;
      below.insert(at);
      if (nodes_[node].kind == Kind::kFolder)
        for (const auto& [name, child] : nodes_[node].children)
          todo.push_back({child, at + "/" + name});
    }
    return below;
  }
  int OpenHandles() const { return static_cast<int>(open_.size()); }
  int Made() const { return made_; }

  // Called before each step with its count from 0, to play a swap there.
  std::function<void(int)> before;
  FolderOwner made_owner = FolderOwner::kOwn;
  uint32_t make_error = 0;  // a making that fails with this code

  Handle OpenFolder(const std::string& path, uint32_t* error) override {
    Step();
    int node = Find(path);
    while (node >= 0 && nodes_[node].kind == Kind::kJunction)
      node = nodes_[node].target;
    if (node < 0 || nodes_[node].kind != Kind::kFolder) {
      if (error != nullptr) *error = 3;
      return kNone;
    }
    return Open(node, true);
  }
  Handle MakeHeld(Handle parent, const std::string& name, bool* taken,
                  uint32_t* error) override {
    Step();
    Node& in = nodes_[open_.at(parent).node];
    *taken = in.children.count(name) != 0;
    if (*taken || make_error != 0) {
      if (error != nullptr) *error = *taken ? 183 : make_error;
      return kNone;
    }
    ++made_;
    nodes_.push_back(Node{Kind::kFolder, made_owner, {}, -1});
    const int node = static_cast<int>(nodes_.size()) - 1;
    nodes_[open_.at(parent).node].children[name] = node;
    return Open(node, false);
  }
  Handle OpenToDelete(Handle folder, const std::string& name) override {
    Step();
    const Node& in = nodes_[open_.at(folder).node];
    auto child = in.children.find(name);
    if (child == in.children.end() || Pinned(child->second)) return kNone;
    return Open(child->second, false);
  }
  bool FactsOf(Handle handle, Facts* facts) override {
    Step();
    const int node = open_.at(handle).node;
    facts->id = FolderId{1, static_cast<uint64_t>(node)};
    facts->folder = nodes_[node].kind == Kind::kFolder;
    facts->owner = nodes_[node].owner;
    return true;
  }
  bool Delete(Handle handle) override {
    Step();
    Opened& opened = open_.at(handle);
    const Node& node = nodes_[opened.node];
    if (node.kind == Kind::kFolder && !node.children.empty()) return false;
    opened.deleting = true;
    return true;
  }
  void Close(Handle handle) override {
    Step();
    const Opened opened = open_.at(handle);
    open_.erase(handle);
    if (!opened.deleting) return;
    for (Node& node : nodes_)
      for (auto child = node.children.begin(); child != node.children.end();)
        child = child->second == opened.node ? node.children.erase(child)
                                             : std::next(child);
  }

 private:
  struct Opened {
    int node;
    bool shares_delete;
    bool deleting = false;
  };
  void Step() {
    if (before) before(steps_);
    ++steps_;
  }
  Handle Open(int node, bool shares_delete) {
    open_[next_] = Opened{node, shares_delete};
    return next_++;
  }
  bool Pinned(int node) const {
    for (const auto& [handle, opened] : open_)
      if (opened.node == node && !opened.shares_delete) return true;
    return false;
  }
  std::vector<Node> nodes_;
  std::map<Handle, Opened> open_;
  Handle next_ = 1;
  int steps_ = 0;
  int made_ = 0;
};

using Kind = FakeSteps::Kind;

// Another user's folders, holding files of the run's own names, and a
// folder of the run's name inside one of them.
void AddVictims(FakeSteps& fake) {
  fake.Add("victim", Kind::kFolder, FolderOwner::kOther);
  fake.Add("victim/.quelmo-AAAAAA", Kind::kFolder, FolderOwner::kOther);
  for (const char* name : {"s.jpg", "s.list", "keep"}) {
    fake.Add(std::string("victim/") + name, Kind::kFile, FolderOwner::kOther);
    fake.Add(std::string("victim/.quelmo-AAAAAA/") + name, Kind::kFile,
             FolderOwner::kOther);
  }
}

// The swaps a writer of the movie's folder can play: the run's folder
// renamed aside and a junction (or an empty folder of their own) put in its
// place, or the same of the movie's folder itself.
enum class Swap { kFolder, kFolderForFolder, kParent };

const char* SwapName(Swap swap) {
  return swap == Swap::kFolder            ? "folder for a junction"
         : swap == Swap::kFolderForFolder ? "folder for a folder"
                                          : "parent for a junction";
}

void Play(FakeSteps& fake, Swap swap) {
  if (swap == Swap::kFolder) {
    if (fake.Rename("movies/.quelmo-AAAAAA", "movies/aside"))
      fake.Add("movies/.quelmo-AAAAAA", Kind::kJunction, FolderOwner::kOther,
               fake.Find("victim"));
  } else if (swap == Swap::kFolderForFolder) {
    if (fake.Rename("movies/.quelmo-AAAAAA", "movies/aside"))
      fake.Add("movies/.quelmo-AAAAAA", Kind::kFolder, FolderOwner::kOther);
  } else if (fake.Rename("movies", "movies-aside")) {
    fake.Add("movies", Kind::kJunction, FolderOwner::kOther,
             fake.Find("victim"));
  }
}

// However a swap lands in a folder's life (at each of its steps in turn),
// nothing of another's is deleted, and every handle is closed.
TEST(HeldFolderSteps, ASwapAtAnyStepRedirectsNothing) {
  for (Swap swap : {Swap::kFolder, Swap::kFolderForFolder, Swap::kParent}) {
    for (int at = 0;; ++at) {
      SCOPED_TRACE(testing::Message()
                   << SwapName(swap) << " swapped before step " << at);
      FakeSteps fake;
      fake.Add("movies", Kind::kFolder);
      AddVictims(fake);
      const std::set<std::string> victims = fake.Below("victim");
      bool played = false;
      int steps = 0;
      fake.before = [&](int step) {
        steps = step + 1;
        if (step == at) {
          played = true;
          Play(fake, swap);
        }
      };
      std::optional<StepsHeldFolder> held = HoldFolderBySteps(
          fake, "movies", [] { return std::string(".quelmo-AAAAAA"); },
          nullptr);
      if (held) {
        const int folder = fake.Find("movies/.quelmo-AAAAAA");
        // The run's own files, written while it holds the folder.
        if (folder >= 0 && fake.Below("movies/.quelmo-AAAAAA").size() == 1) {
          fake.Add("movies/.quelmo-AAAAAA/s.jpg", Kind::kFile);
          fake.Add("movies/.quelmo-AAAAAA/s.list", Kind::kFile);
        }
        EndFolderBySteps(fake, *held, {"s.jpg", "s.list"});
      }
      EXPECT_EQ(fake.Below("victim"), victims);
      EXPECT_EQ(fake.OpenHandles(), 0);
      // Its folder went, unless renamed aside after it was let go; a folder
      // put in its place stays.
      EXPECT_EQ(fake.Find("movies-aside/.quelmo-AAAAAA"), -1);
      if (fake.Find("movies/aside") >= 0 && swap == Swap::kFolderForFolder) {
        EXPECT_GE(fake.Find("movies/.quelmo-AAAAAA"), 0);
      }
      if (!played) {
        // Past the last step: the folder went whole.
        EXPECT_TRUE(held.has_value());
        EXPECT_EQ(fake.Below("movies"), std::set<std::string>{"movies"});
        break;
      }
      ASSERT_LT(at, 100) << "steps: " << steps;
    }
  }
}

// A held folder cannot be renamed aside: its end finds it by its name, and
// deletes its own files and itself, and nothing else there.
TEST(HeldFolderSteps, TheEndDeletesTheOwnNamesAndTheFolder) {
  FakeSteps fake;
  fake.Add("movies", Kind::kFolder);
  std::optional<StepsHeldFolder> held = HoldFolderBySteps(
      fake, "movies", [] { return std::string(".quelmo-AAAAAA"); }, nullptr);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(fake.Rename("movies/.quelmo-AAAAAA", "movies/aside"));
  fake.Add("movies/.quelmo-AAAAAA/s.jpg", Kind::kFile);
  EndFolderBySteps(fake, *held, {"s.jpg", "..", "a/b", "s.jpg:stream"});
  EXPECT_EQ(fake.Below("movies"), std::set<std::string>{"movies"});

  // A file of another name keeps the folder (and itself).
  held = HoldFolderBySteps(
      fake, "movies", [] { return std::string(".quelmo-BBBBBB"); }, nullptr);
  ASSERT_TRUE(held.has_value());
  fake.Add("movies/.quelmo-BBBBBB/s.jpg", Kind::kFile);
  fake.Add("movies/.quelmo-BBBBBB/other", Kind::kFile);
  EndFolderBySteps(fake, *held, {"s.jpg"});
  EXPECT_EQ(fake.Below("movies"),
            (std::set<std::string>{"movies", "movies/.quelmo-BBBBBB",
                                   "movies/.quelmo-BBBBBB/other"}));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// A taken name is tried afresh; nothing else is: a folder made that is not
// the user's own goes at once, and a folder that cannot be made ends the
// call with the system's reason. One folder made at most, none left.
TEST(HeldFolderSteps, OneFolderIsMadeAtMostAndOneNotTakenGoesAtOnce) {
  struct Case {
    const char* what;
    FolderOwner made_owner;
    uint32_t make_error;
    bool held;
    int made;
    uint32_t error;
  };
  for (const Case& c : {
           Case{"the user's own", FolderOwner::kOwn, 0, true, 1, 0},
           Case{"a disk without owners", FolderOwner::kNotKept, 0, true, 1, 0},
           Case{"another's", FolderOwner::kOther, 0, false, 1, 0},
           Case{"not made", FolderOwner::kOwn, 5, false, 0, 5},
       }) {
    SCOPED_TRACE(c.what);
    FakeSteps fake;
    fake.Add("movies", Kind::kFolder);
    fake.Add("movies/.quelmo-AAAAAA", Kind::kFolder);
    fake.Add("movies/.quelmo-BBBBBB", Kind::kFolder);
    fake.made_owner = c.made_owner;
    fake.make_error = c.make_error;
    const std::vector<std::string> names = {".quelmo-AAAAAA", ".quelmo-BBBBBB",
                                            ".quelmo-CCCCCC", ".quelmo-DDDDDD"};
    size_t next = 0;
    uint32_t error = 99;
    std::optional<StepsHeldFolder> held = HoldFolderBySteps(
        fake, "movies", [&] { return names[next++]; }, &error);
    EXPECT_EQ(held.has_value(), c.held);
    EXPECT_EQ(fake.Made(), c.made);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(next, 3u);  // the two taken names, then one
    if (held) {
      EXPECT_EQ(held->name, ".quelmo-CCCCCC");
      EndFolderBySteps(fake, *held, {});
    }
    EXPECT_EQ(fake.Below("movies"),
              (std::set<std::string>{"movies", "movies/.quelmo-AAAAAA",
                                     "movies/.quelmo-BBBBBB"}));
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
  // A folder that cannot be opened: nothing made, its reason.
  FakeSteps fake;
  uint32_t error = 0;
  EXPECT_FALSE(HoldFolderBySteps(
      fake, "none", [] { return std::string(".quelmo-AAAAAA"); }, &error));
  EXPECT_EQ(error, 3u);
}

// The cleaner of a folder a dead run left: only a folder itself, of the
// user's own (or on a disk without owners), that nobody holds; of it the
// run's own names, and the folder when nothing else is left.
TEST(HeldFolderSteps, TheCleanerTakesOnlyAnUnheldFolderOfTheUsersOwn) {
  struct Case {
    const char* what;
    FolderOwner owner;
    bool junction;  // the name is a junction to the victim folder
    bool live;      // a live run holds it
    bool other;     // a file of another name inside
    bool cleared;
  };
  for (const Case& c : {
           Case{"own", FolderOwner::kOwn, false, false, false, true},
           Case{"no owners", FolderOwner::kNotKept, false, false, false, true},
           Case{"another's", FolderOwner::kOther, false, false, false, false},
           Case{"a junction", FolderOwner::kOwn, true, false, false, false},
           Case{"held", FolderOwner::kOwn, false, true, false, false},
           Case{"more inside", FolderOwner::kOwn, false, false, true, false},
       }) {
    SCOPED_TRACE(c.what);
    FakeSteps fake;
    fake.Add("movies", Kind::kFolder);
    AddVictims(fake);
    const std::set<std::string> victims = fake.Below("victim");
    const std::string left = "movies/.quelmo-AAAAAA";
    std::optional<StepsHeldFolder> live;
    if (c.junction) {
      fake.Add(left, Kind::kJunction, FolderOwner::kOwn, fake.Find("victim"));
    } else if (c.live) {
      live = HoldFolderBySteps(
          fake, "movies", [] { return std::string(".quelmo-AAAAAA"); },
          nullptr);
      ASSERT_TRUE(live.has_value());
      fake.Add(left + "/s.jpg", Kind::kFile);
    } else {
      fake.Add(left, Kind::kFolder, c.owner);
      fake.Add(left + "/s.jpg", Kind::kFile, c.owner);
      if (c.other) fake.Add(left + "/other", Kind::kFile, c.owner);
    }
    const std::set<std::string> before = fake.Below(left);
    EXPECT_EQ(ClearFolderBySteps(fake, "movies", ".quelmo-AAAAAA",
                                 {"s.jpg", "s.list"}),
              c.cleared);
    EXPECT_EQ(fake.Below("victim"), victims);
    if (c.cleared) {
      EXPECT_EQ(fake.Find(left), -1);
    } else if (c.other) {
      EXPECT_EQ(fake.Below(left),
                (std::set<std::string>{left, left + "/other"}));
    } else {
      EXPECT_EQ(fake.Below(left), before);
    }
    if (live) EndFolderBySteps(fake, *live, {"s.jpg"});
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
}

// However a swap lands while a dead run's folder is cleared, nothing of
// another's is deleted.
TEST(HeldFolderSteps, ASwapWhileClearingRedirectsNothing) {
  for (Swap swap : {Swap::kFolder, Swap::kFolderForFolder, Swap::kParent}) {
    for (int at = 0;; ++at) {
      SCOPED_TRACE(testing::Message()
                   << SwapName(swap) << " swapped before step " << at);
      FakeSteps fake;
      fake.Add("movies", Kind::kFolder);
      fake.Add("movies/.quelmo-AAAAAA", Kind::kFolder);
      fake.Add("movies/.quelmo-AAAAAA/s.jpg", Kind::kFile);
      AddVictims(fake);
      const std::set<std::string> victims = fake.Below("victim");
      bool played = false;
      fake.before = [&](int step) {
        if (step != at) return;
        played = true;
        Play(fake, swap);
      };
      ClearFolderBySteps(fake, "movies", ".quelmo-AAAAAA", {"s.jpg", "s.list"});
      EXPECT_EQ(fake.Below("victim"), victims);
      EXPECT_EQ(fake.OpenHandles(), 0);
      if (!played) break;
      ASSERT_LT(at, 100);
    }
  }
}

// The owner a folder must have: the token's user, or the owner the token
// gives what it makes (an administrator's: BUILTIN\Administrators); on a
// disk that keeps no owners, anyone.
TEST(HeldFolderSteps, TheOwnerIsTheUserOrTheTokensOwnerOfWhatItMakes) {
  const std::string user = "S-1-5-21-1-2-3-1001";
  const std::string admins = "S-1-5-32-544";
  struct Case {
    std::string owner, default_owner;
    bool kept;
    FolderOwner is;
  };
  for (const Case& c : {
           Case{user, user, true, FolderOwner::kOwn},
           Case{user, admins, true, FolderOwner::kOwn},
           Case{admins, admins, true, FolderOwner::kOwn},
           Case{admins, user, true, FolderOwner::kOther},
           Case{"S-1-5-21-1-2-3-1002", user, true, FolderOwner::kOther},
           Case{"", "", true, FolderOwner::kOther},
           Case{"S-1-1-0", user, false, FolderOwner::kNotKept},
       }) {
    SCOPED_TRACE(c.owner + " / " + c.default_owner);
    EXPECT_EQ(OwnerOf(c.owner, user, c.default_owner, c.kept), c.is);
  }
}

// Where the folder that holds a Windows picture folder is opened from.
TEST(HeldFolderSteps, AWindowsPathsParentIsOpenedAsAFolder) {
  struct Case {
    const char* path;
    const char* parent;
    const char* last;
  };
  for (const Case& c : {
           Case{"C:\\Films\\.quelmo-", "C:\\Films\\", ".quelmo-"},
           Case{"C:\\.quelmo-", "C:\\", ".quelmo-"},
           Case{"C:.quelmo-", "C:.", ".quelmo-"},
           Case{".quelmo-", ".", ".quelmo-"},
           Case{"films/.quelmo-", "films/", ".quelmo-"},
           Case{"\\\\server\\share\\.quelmo-", "\\\\server\\share\\",
                ".quelmo-"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WindowsParentToOpen(c.path), c.parent);
    EXPECT_EQ(WindowsLastPiece(c.path), c.last);
  }
}

}  // namespace
}  // namespace quelmo
