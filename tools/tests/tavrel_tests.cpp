// Tavrel run as a program against the private registry.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_run.h"
#include "wx_test.h"

using namespace toolstest;
namespace fs = std::filesystem;

namespace {

const std::string kCaption = "Halvex Corvane Java/COM Bridge - Register Type Library";
// Where stdole2.tlb registers itself: its library identifier followed by its version. Its absence
// means that the library isn't registered.
const std::string kStdoleKey = "TypeLib\\{00020430-0000-0000-C000-000000000046}\\2.0";

// Must match the tool's output exactly, tabs included; box() supplies the final line break.
const std::string kUsage =
    "Usage:\tTavrel /?\n"
    "\tTavrel [/s] typelib\n"
    "\tTavrel /u [/s] typelib\n"
    "\n"
    "    /?            \tprint out this help\n"
    "    /s            \tsilent mode\n"
    "    /u            \tunregister the type library\n"
    "    typelib       \ttype library\n"
    "\n"
    "Example:\n"
    "\n"
    "    Tavrel C:\\MyServer\\MyServer.tlb";

// The standard type library, copied to the scratch folder; its absolute path.
std::string library() {
  // The space in the file name is deliberate: the path has to pass through the command line and
  // into the registry and the messages as one piece.
  const fs::path to = fs::path(wxtest::scratch_dir()) / "lib" / "std ole.tlb";
  fs::create_directories(to.parent_path());
  fs::copy_file(fs::path(wxtest::dist_bin()).parent_path() / "share" / "stdole2.tlb", to,
                fs::copy_options::overwrite_existing);
  return to.string();
}

std::string message(const std::string &text) { return box(kCaption, text); }

TEST(Tavrel, OptionRulesAndUsage) {
  struct Case {
    std::vector<std::string> args;
    bool toStdout;
    int status;
    bool silent;
    const char *unknown = nullptr;  // the option named on standard error before the usage
  };
  // "/l" belongs to the other tools and is unknown here, so it is named before the usage. The row
  // with "/s" and "/x" leaves unknown null because silent mode hides that line too.
  const Case cases[] = {
      {{}, false, 1, false},   {{"/?"}, true, 0, false},      {{"/l", "x.tlb"}, false, 1, false, "/l"},
      {{"-u"}, false, 1, false}, {{"a.tlb", "b.tlb"}, false, 1, false}, {{"/s", "/x"}, false, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolRun r = run(tavrel(), c.args);
    const std::string expected = c.silent ? "" : message(kUsage);
    EXPECT_EQ(r.out, c.toStdout ? expected : "");
    // unknownOption() returns an empty string for null, so one expression covers rows with and
    // without a named option.
    EXPECT_EQ(r.err, c.toStdout ? "" : unknownOption("Tavrel", c.unknown) + expected);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Tavrel, RegistersRelativePathTwiceAndUnregisters) {
  const std::string path = library();
  RunOptions inScratch;
  // The relative path below is resolved against the child's working folder, so the run has to
  // start in the folder that contains "lib".
  inScratch.cwd = wxtest::scratch_dir();
  for (int i = 0; i < 2; ++i) {
    // The ".." step must disappear: the message and the registry show the same absolute path that
    // library() returned. The second pass proves that registering again succeeds.
    const ToolRun r = run(tavrel(), {"lib/../lib/std ole.tlb"}, inScratch);
    EXPECT_EQ(r.out, message("Type library \"" + path + "\" successfully registered."));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The file path sits below the language number 0 and the platform name, while HELPDIR gets the
  // folder that contains the library.
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, kStdoleKey + "\\0\\win64", ""), path);
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, kStdoleKey + "\\HELPDIR", ""), fs::path(path).parent_path().string());

  // An absolute path is positional although it begins with '/'.
  ToolRun r = run(tavrel(), {"-U", path});
  EXPECT_EQ(r.out, message("Type library \"" + path + "\" successfully unregistered."));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kStdoleKey));

  r = run(tavrel(), {"/u", path});
  EXPECT_EQ(r.out, "");
  // The file still loads, but there is no registration left to remove. The code is printed as a
  // signed decimal, hence the cast: 0x8002801C appears as -2147319780.
  EXPECT_EQ(r.err, message("Can't unregister \"" + path + "\" type library: error=" +
                           std::to_string(static_cast<LONG>(TYPE_E_REGISTRYACCESS))));
  EXPECT_EQ(r.status, 1);
}

TEST(Tavrel, MissingFileStopsAtTheLoad) {
  const std::string path = wxtest::scratch_dir() + "/none.tlb";
  // Covers registering in silent mode and unregistering with output. Both load the library first,
  // so both end with status 1 for a file that doesn't exist.
  for (const char *option : {"/s", "/u"}) {
    const ToolRun r = run(tavrel(), {option, path});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    if (std::string(option) == "/s") {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err, message("Can't load \"" + path + "\" type library: error=" +
                               std::to_string(static_cast<LONG>(TYPE_E_CANTLOADLIBRARY))));
    }
  }
}

// Without the runtime library beside it (nor beside the platform library) unregistering is an
// internal error; silent mode hides its message, not its status.
TEST(Tavrel, MissingRuntimeLibraryIsAnInternalError) {
  const std::string path = library();
  // Holds the tool and the platform library but no libWendaxRT.so.
  const std::string bare = makeInstallation("bare", {"Tavrel"}, false) + "/bin/Tavrel";
  ToolRun r = run(bare, {"/u", path});
  EXPECT_EQ(r.out, "");
  // 0x8007007E is the HRESULT form of Windows error 126 (hexadecimal 7E), module not found. The
  // caption serves as the source name inside the message.
  EXPECT_EQ(r.err, message("Internal error: number=0x8007007E, source=" + kCaption +
                           ", description=cannot load libWendaxRT.so"));
  EXPECT_EQ(r.status, 1);
  r = run(bare, {"/u", "/s", path});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // Registering needs no runtime library.
  EXPECT_EQ(run(bare, {"/s", path}).status, 0);
}

TEST(Tavrel, ReadOnlyRegistryFailsTheRegistration) {
  const std::string path = library();
  RunOptions readOnly;
  readOnly.readOnlyRegistry = true;
  const ToolRun r = run(tavrel(), {path}, readOnly);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("Can't register \"" + path + "\" type library: error=" +
                           std::to_string(static_cast<LONG>(TYPE_E_REGISTRYACCESS))));
  EXPECT_EQ(r.status, 1);
  // The failed registration must not leave a partly written key.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kStdoleKey));
}

}  // namespace
