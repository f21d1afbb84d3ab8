// cRegistry's registration of a file type (CreateEXEAssociation): the
// entries written below both roots, in order, and what a refused write ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "c_registry_fixture.h"
#include "platform/text_codec.h"
#include "registry/c_registry.h"

namespace quelmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Entry {
  std::string path;
  uint32_t type;
  std::string text;
};

class AssociationTest : public RegistryTest {
 protected:
  // The unnamed value of a key below both roots; they must agree.
  Entry Read(const std::string& path) {
    StoredValue classes = ReadStored(real(), kClassesRoot, path, "");
    StoredValue machine =
        ReadStored(real(), kLocalMachine, "SOFTWARE\\Classes\\" + path, "");
    EXPECT_EQ(classes.rc, machine.rc) << path;
    EXPECT_EQ(classes.data, machine.data) << path;
    std::string text(classes.data.begin(), classes.data.end());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return Entry{path, classes.rc == kRegSuccess ? classes.type : 0,
                 classes.rc == kRegSuccess ? AnsiToUtf8(text) : "<missing>"};
  }

  // Every key path written, each once, in the order first written.
  std::vector<std::string> Written() {
    std::vector<std::string> paths;
    const std::string classes_root = std::to_string(kHkeyClassesRoot) + " ";
    for (const std::string& call : watched().created) {
      if (call.rfind(classes_root, 0) == 0)
        paths.push_back(call.substr(classes_root.size()));
    }
    return paths;
  }
};

bool operator==(const Entry& a, const Entry& b) {
  return a.path == b.path && a.type == b.type && a.text == b.text;
}
void PrintTo(const Entry& e, std::ostream* out) {
  *out << e.path << " = " << e.type << ":" << e.text;
}

TEST_F(AssociationTest, RequiredArgumentsWriteFourEntriesBelowBothRoots) {
  std::string cls = ClassName();
  std::string ext = Extension();
  cRegistry registry(watched_.env);
  registry.CreateEXEAssociation("  C:\\Tools\\app.exe ", cls, "A test file",
                                ext);
  EXPECT_THAT(Written(), ElementsAre("." + ext, cls, cls + "\\shell\\open",
                                     cls + "\\shell\\open\\command"));
  EXPECT_EQ(Read("." + ext), (Entry{"." + ext, kRegSz, cls}));
  EXPECT_EQ(Read(cls), (Entry{cls, kRegSz, "A test file"}));
  EXPECT_EQ(Read(cls + "\\shell\\open"),
            (Entry{cls + "\\shell\\open", kRegSz, "&Open"}));
  EXPECT_EQ(Read(cls + "\\shell\\open\\command"),
            (Entry{cls + "\\shell\\open\\command", kRegSz,
                   "\"C:\\Tools\\app.exe\" \"%1\""}));
  for (const char* absent :
       {"\\shell\\print", "\\shell\\add", "\\shell\\new", "\\DefaultIcon"}) {
    EXPECT_FALSE(Exists(kClassesRoot, cls + absent)) << absent;
  }
  // The position of the last write stays.
  EXPECT_EQ(registry.ClassKey(), kHkeyLocalMachine);
  EXPECT_EQ(registry.SectionKey(), cls + "\\shell\\open\\command");
  EXPECT_EQ(registry.ValueKey(), "");
  EXPECT_EQ(registry.ValueType(), 1);
}

TEST_F(AssociationTest, EverythingRequestedIsWrittenInOrder) {
  std::string cls = ClassName();
  std::string ext = Extension();
  cRegistry registry(watched_.env);
  registry.CreateEXEAssociation("\"C:\\My Tools\\app.exe\"", cls, "Described",
                                ext, "", true, "", true, "", true, "", 0);
  EXPECT_THAT(
      Written(),
      ElementsAre("." + ext, cls, cls + "\\shell\\open",
                  cls + "\\shell\\open\\command", cls + "\\shell\\print",
                  cls + "\\shell\\print\\command", cls + "\\shell\\add",
                  cls + "\\shell\\add\\command", cls + "\\shell\\new",
                  cls + "\\shell\\new\\command", cls + "\\DefaultIcon"));
  // Each entry below HKEY_CLASSES_ROOT is followed by its twin.
  ASSERT_GE(watched().created.size(), 2u);
  EXPECT_EQ(watched().created[1],
            std::to_string(kHkeyLocalMachine) + " SOFTWARE\\Classes\\." + ext);
  const std::string exe = "\"C:\\My Tools\\app.exe\"";
  const std::pair<std::string, std::string> expected[] = {
      {"\\shell\\open", "&Open"},
      {"\\shell\\print", "&Print"},
      {"\\shell\\print\\command", exe + " /p \"%1\""},
      {"\\shell\\add", "&Install " + ext},
      {"\\shell\\add\\command", exe + " /a \"%1\""},
      {"\\shell\\new", "&New"},
      {"\\shell\\new\\command", exe + " /n \"%1\""},
      {"\\DefaultIcon", exe + ",0"},
  };
  for (const auto& [path, text] : expected) {
    EXPECT_EQ(Read(cls + path), (Entry{cls + path, kRegSz, text}));
  }
}

TEST_F(AssociationTest, ProgramPathIsQuotedOnceAndPercentSignsChooseTheKind) {
  struct Case {
    std::string path;
    std::string exe;
    uint32_t command_kind;
    uint32_t icon_kind;
  } cases[] = {
      {" C:\\a b\\app.exe  ", "\"C:\\a b\\app.exe\"", kRegSz, kRegSz},
      {"\"C:\\app.exe\"", "\"C:\\app.exe\"", kRegSz, kRegSz},
      {"C:\\100%\\app.exe", "\"C:\\100%\\app.exe\"", kRegExpandSz, kRegSz},
      {"%ProgramDir%\\app.exe", "\"%ProgramDir%\\app.exe\"", kRegExpandSz,
       kRegExpandSz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string cls = ClassName();
    cRegistry registry(watched_.env);
    registry.CreateEXEAssociation(c.path, cls, "d", Extension(), "&Open", true,
                                  "&Print", false, "&New", false, "", 3);
    StoredValue open =
        ReadStored(real(), kClassesRoot, cls + "\\shell\\open\\command", "");
    EXPECT_EQ(open.type, c.command_kind);
    EXPECT_EQ(open.data, Bytes(c.exe + " \"%1\"" + '\0'));
    EXPECT_EQ(
        ReadStored(real(), kClassesRoot, cls + "\\shell\\print\\command", "")
            .type,
        c.command_kind);
    StoredValue icon =
        ReadStored(real(), kClassesRoot, cls + "\\DefaultIcon", "");
    EXPECT_EQ(icon.type, c.icon_kind);
    EXPECT_EQ(icon.data, Bytes(c.exe + ",3" + '\0'));
  }
}

TEST_F(AssociationTest, AdditionalVerbsAreWrittenBelowBothRoots) {
  std::string cls = ClassName();
  cRegistry registry(watched_.env);
  registry.CreateEXEAssociation("C:\\app.exe", cls, "d", Extension());
  registry.SetClassKey(kHkeyClassesRoot);
  watched().created.clear();
  registry.CreateAdditionalEXEAssociations(
      cls, {"edit", "&Edit", "\"%ProgramDir%\\app.exe\" /e \"%1\"", "view",
            "&View", "C:\\viewer.exe %1"});
  EXPECT_THAT(
      Written(),
      ElementsAre(cls + "\\shell\\edit", cls + "\\shell\\edit\\command",
                  cls + "\\shell\\view", cls + "\\shell\\view\\command"));
  EXPECT_EQ(Read(cls + "\\shell\\edit"),
            (Entry{cls + "\\shell\\edit", kRegSz, "&Edit"}));
  EXPECT_EQ(Read(cls + "\\shell\\edit\\command"),
            (Entry{cls + "\\shell\\edit\\command", kRegExpandSz,
                   "\"%ProgramDir%\\app.exe\" /e \"%1\""}));
  EXPECT_EQ(
      Read(cls + "\\shell\\view\\command"),
      (Entry{cls + "\\shell\\view\\command", kRegSz, "C:\\viewer.exe %1"}));
  EXPECT_EQ(registry.ClassKey(), kHkeyLocalMachine);
  EXPECT_EQ(registry.SectionKey(), cls + "\\shell\\view\\command");

  watched().created.clear();
  registry.SetClassKey(kHkeyClassesRoot);
  registry.CreateAdditionalEXEAssociations(cls);
  EXPECT_THAT(watched().created, IsEmpty());

  registry.SetClassKey(kHkeyClassesRoot);
  registry.CreateAdditionalEXEAssociations(cls, "play", "&Play", "player.exe");
  EXPECT_EQ(Read(cls + "\\shell\\play\\command").text, "player.exe");
}

TEST_F(AssociationTest, AdditionalVerbsRaiseBeforeWritingAnything) {
  std::string cls = ClassName();
  cRegistry registry(watched_.env);
  registry.CreateEXEAssociation("C:\\app.exe", cls, "d", Extension());
  watched().created.clear();

  try {
    registry.SetClassKey(kHkeyClassesRoot);
    registry.CreateAdditionalEXEAssociations(cls, {"edit", "&Edit"});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrItemList);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(
        error.description(),
        "Invalid parameter list passed to CreateAdditionalEXEAssociations - "
        "expected Name/Text/Command");
  }
  // Right after the registration the object stands below
  // HKEY_LOCAL_MACHINE, where the bare class name is no key.
  cRegistry again(watched_.env);
  again.CreateEXEAssociation("C:\\app.exe", cls, "d", Extension());
  watched().created.clear();
  try {
    again.CreateAdditionalEXEAssociations(cls, {"edit", "&Edit", "cmd"});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrNoClass);
    EXPECT_EQ(error.source(), kSource);
    EXPECT_EQ(error.description(),
              "Error - attempt to create additional associations before class "
              "defined.");
  }
  EXPECT_THAT(watched().created, IsEmpty());
}

TEST_F(AssociationTest, AdditionalVerbsGoOnPastARefusedWriteAndThenRaise) {
  std::string cls = ClassName();
  ASSERT_TRUE(At(kHkeyClassesRoot, cls).CreateKey());
  watched().refuse_create[cls + "\\shell\\bad"] = kRegAccessDenied;
  cRegistry registry = At(kHkeyClassesRoot, cls);
  try {
    registry.CreateAdditionalEXEAssociations(
        cls, {"bad", "&Bad", "bad.exe", "good", "&Good", "good.exe"});
    ADD_FAILURE() << "no error raised";
  } catch (const RegistryError& error) {
    EXPECT_EQ(error.number(), kErrRegistry);
    EXPECT_EQ(error.description(),
              "Failed to set registry value Key: '-2147483648',Section: '" +
                  cls + "\\shell\\bad',Key: '' to value: '&Bad'");
  }
  // The refused first write of an entry leaves out its twin; the command
  // of that verb and the other verb are written all the same.
  EXPECT_EQ(ReadStored(real(), kLocalMachine,
                       "SOFTWARE\\Classes\\" + cls + "\\shell\\bad", "")
                .rc,
            kRegFileNotFound);
  EXPECT_EQ(Read(cls + "\\shell\\bad\\command").text, "bad.exe");
  EXPECT_EQ(Read(cls + "\\shell\\good").text, "&Good");
  EXPECT_EQ(Read(cls + "\\shell\\good\\command").text, "good.exe");
}

TEST_F(AssociationTest, FirstRefusedWriteEndsTheRegistration) {
  std::string cls = ClassName();
  std::string ext = Extension();
  watched().refuse_create["SOFTWARE\\Classes\\" + cls] = kRegAccessDenied;
  cRegistry registry(watched_.env);
  EXPECT_THROW(registry.CreateEXEAssociation("C:\\app.exe", cls, "d", ext),
               RegistryError);
  EXPECT_EQ(ReadStored(real(), kClassesRoot, "." + ext, "").rc, kRegSuccess);
  EXPECT_FALSE(Exists(kClassesRoot, cls + "\\shell\\open"));
}

}  // namespace
}  // namespace quelmo
