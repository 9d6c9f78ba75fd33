// The tool frame in process: option and path rules, exit codes, registry value access, window
// settings and the listing layout.
#include <gtest/gtest.h>

#include <wxtools/listingForm.h>
#include <wxtools/regUtil.h>
#include <wxtools/toolUtil.h>

#include "tool_run.h"
#include "wx_test.h"

using namespace wxtools;

namespace {

TEST(ToolFrame, OptionArguments) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"", true},   {u"/s", true},  {u"-u", true},     {u"/", true},    {u"-/x", true},
      {u"x", false}, {u"s/", false}, {u"/home/me/lib.tlb", false},     {u"/a/", false},
  };
  for (const auto &[arg, option] : cases) EXPECT_EQ(isOptionArgument(arg), option) << u8(arg);
}

TEST(ToolFrame, ExitCodes) {
  const std::pair<LONG, int> cases[] = {
      {0, 0}, {1, 1}, {5, 5}, {255, 255}, {256, 1}, {0x1FF, 1}, {-1, 1}, {static_cast<LONG>(0x80029C4A), 1},
      {static_cast<LONG>(0x8007007E), 1},
  };
  for (const auto &[status, code] : cases) EXPECT_EQ(exitCodeFor(status), code) << status;
}

TEST(ToolFrame, PathOperations) {
  EXPECT_EQ(baseName(u"/opt/wendax/bin/Ostrel"), u"Ostrel");
  EXPECT_EQ(baseName(u"/opt/lib/x.y.tlb"), u"x.y");
  EXPECT_EQ(baseName(u".hidden"), u".hidden");
  EXPECT_EQ(parentFolderName(u"/opt/wendax/bin/Ostrel"), u"/opt/wendax/bin");
  EXPECT_EQ(parentFolderName(u"/opt/wendax/bin/"), u"/opt/wendax");
  EXPECT_EQ(parentFolderName(u"/Ostrel"), u"/");
  EXPECT_EQ(parentFolderName(u"Ostrel"), u"");

  ASSERT_TRUE(SetCurrentDirectoryA(wxtest::scratch_dir().c_str()));
  const Text scratch = u16(wxtest::scratch_dir());
  EXPECT_EQ(absolutePathName(u"a/../b/c.tlb"), scratch + u"/b/c.tlb");
  EXPECT_EQ(absolutePathName(u""), scratch);
  EXPECT_EQ(absolutePathName(u"/x/./y/"), u"/x/y");

  EXPECT_FALSE(fileExists(scratch));
  EXPECT_FALSE(fileExists(scratch + u"/none"));
  EXPECT_TRUE(fileExists(u16(wxtest::dist_bin()) + u"/Ostrel"));
}

TEST(ToolFrame, CommandLineKeepsAtMost32Arguments) {
  std::vector<std::string> storage{"prog"};
  for (int i = 1; i <= 40; ++i) storage.push_back("a" + std::to_string(i));
  std::vector<const char *> argv;
  for (const std::string &s : storage) argv.push_back(s.c_str());
  initTool(u"Register Java VM");
  ArgumentArray args = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(args.size(), 33u);
  EXPECT_EQ(args[0], toolState().modulePath);
  EXPECT_EQ(args[32], u"a32");
  dropFirstArgument(args);
  EXPECT_EQ(args.size(), 32u);
  EXPECT_EQ(args[0], toolState().modulePath);
  EXPECT_EQ(args[1], u"a2");
  EXPECT_EQ(toolState().messageCaption, u"Halvex Corvane Java/COM Bridge - Register Java VM");
}

TEST(RegUtil, ValueKinds) {
  wxp::ScopedHKey key;
  ASSERT_EQ(createKey(HKEY_CURRENT_USER, u"Software\\Test", key), ERROR_SUCCESS);
  EXPECT_EQ(setRegValue(key.get(), u"Text", REG_SZ, u"h\u00e9llo"), ERROR_SUCCESS);
  EXPECT_EQ(setRegValue(key.get(), u"Number", REG_DWORD, u"-7"), ERROR_SUCCESS);
  EXPECT_EQ(setRegValue(key.get(), u"Other", REG_BINARY, u"1"), -1);
  const char16_t multi[] = u"a\0b\0";
  ASSERT_EQ(RegSetValueExW(key.get(), u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(multi), sizeof multi), 0);
  ASSERT_EQ(RegSetValueExW(key.get(), u"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(u"%X%"), 8), 0);

  struct Case {
    std::u16string name;
    LONG status;
    std::u16string value;
  };
  const Case cases[] = {
      {u"Text", 0, u"h\u00e9llo"}, {u"Number", 0, u"-7"}, {u"Other", ERROR_FILE_NOT_FOUND, u"untouched"},
      {u"Multi", -1, u"untouched"}, {u"Expand", -1, u"untouched"},
  };
  for (const Case &c : cases) {
    Text value = u"untouched";
    EXPECT_EQ(queryRegValue(key.get(), c.name, value), c.status) << u8(c.name);
    EXPECT_EQ(value, c.value) << u8(c.name);
  }

  EXPECT_EQ(setRegDefault(key.get(), u"Sub\\Deeper", REG_SZ, u"default"), ERROR_SUCCESS);
  EXPECT_EQ(setRegDefault(key.get(), u"Sub", REG_DWORD, u"1"), -1);
  Text value = u"untouched";
  EXPECT_EQ(queryRegDefault(key.get(), u"Sub\\Deeper", value), ERROR_SUCCESS);
  EXPECT_EQ(value, u"default");
  value = u"untouched";
  EXPECT_EQ(queryRegDefault(key.get(), u"Missing", value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, u"untouched");
}

TEST(ListingForm, SettingsDefaultsAndCloseRules) {
  EXPECT_EQ(getToolSetting(kListingSection, u"MainLeft", u"1000"), u"1000");
  EXPECT_EQ(loadListingPlacement(), WindowPlacement{});

  // Closing in the normal state saves everything, as text.
  saveListingPlacement(WindowPlacement{10, 20, 5000, 4000, WindowState::normal});
  EXPECT_EQ(toolstest::readSz(HKEY_CURRENT_USER, "SOFTWARE\\Halvex\\Wendax\\RegistryTool", "MainWidth"), "5000");
  // Maximized: the last normal position and size stay, the state is saved.
  saveListingPlacement(WindowPlacement{0, 0, 20000, 15000, WindowState::maximized});
  EXPECT_EQ(loadListingPlacement(), (WindowPlacement{10, 20, 5000, 4000, WindowState::maximized}));
  // Minimized: nothing is saved.
  saveListingPlacement(WindowPlacement{1, 2, 3, 4, WindowState::minimized});
  EXPECT_EQ(loadListingPlacement(), (WindowPlacement{10, 20, 5000, 4000, WindowState::maximized}));

  // A setting that is no number counts as missing.
  saveToolSetting(kListingSection, u"MainTop", u"abc");
  EXPECT_EQ(loadListingPlacement().top, 1000);
}

TEST(ListingForm, SaveFailureRaisesWithSourceAndDescription) {
  initTool(u"Register Java Class");
  // A read-only store (without the settings key): creating it fails.
  const wxtest::ScopedEnv readonly("WENDAX_REGISTRY_READONLY", "1");
  try {
    saveToolSetting(kListingSection, u"MainLeft", u"5");
    ADD_FAILURE() << "no failure raised";
  } catch (const ToolFailure &f) {
    EXPECT_EQ(f.number, ERROR_ACCESS_DENIED);
    EXPECT_EQ(f.source, u"Halvex Corvane Java/COM Bridge - Register Java Class");
    EXPECT_EQ(f.description, u"cannot create RegistryTool UI registry key");
  }
}

TEST(ListingForm, ResizeMovesControlsOnlyAboveTheMinimum) {
  struct Case {
    LONG width, height;
    ListingLayout expected;
  };
  const ListingLayout design;
  const Case cases[] = {
      {480, 5000, design},
      {5000, 780, design},
      {481, 781, {{240, 240, 1, 1}, {(481 - 1335) / 2, 781 - 435, 1335, 375}}},
      {10000, 6000, {{240, 240, 9520, 5220}, {4332, 5565, 1335, 375}}},
  };
  for (const Case &c : cases) {
    ListingLayout layout;
    resizeListing(layout, c.width, c.height);
    EXPECT_EQ(layout, c.expected) << c.width << "x" << c.height;
  }
  // Shrinking below the minimum keeps the last places.
  ListingLayout layout;
  resizeListing(layout, 10000, 6000);
  resizeListing(layout, 400, 400);
  EXPECT_EQ(layout, cases[3].expected);
}

}  // namespace

namespace {

// The main sequence ends the process: an internal error shows its report (not in silent mode)
// and exits with the failure number where it fits in an exit code.
TEST(ToolFrameDeathTest, InternalErrorReportAndStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    LONG number;
    bool silent;
    int code;
    const char *stderrPattern;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, false, 5,
       "^Halvex Corvane Java/COM Bridge - Register Java VM\nInternal error: number=0x5, source=Halvex Corvane "
       "Java/COM Bridge - Register Java VM, description=broken\n$"},
      {static_cast<LONG>(0x8007007E), false, 1, "Internal error: number=0x8007007E, source="},
      {ERROR_ACCESS_DENIED, true, 5, "^$"},
      {0, false, 1, "Internal error: number=0x0, source="},
  };
  for (const Case &c : cases) {
    const char *argv[] = {"prog"};
    EXPECT_EXIT(runTool(u"Register Java VM", 1, argv,
                        [&](ArgumentArray &) -> LONG {
                          toolState().silentMode = c.silent;
                          raiseFailure(c.number, u"broken");
                        }),
                testing::ExitedWithCode(c.code), c.stderrPattern)
        << c.number;
  }
}

TEST(ToolFrameDeathTest, DispatcherStatusBecomesTheExitCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *argv[] = {"prog"};
  EXPECT_EXIT(runTool(u"Register Java VM", 1, argv, [](ArgumentArray &) -> LONG { return 2; }),
              testing::ExitedWithCode(2), "^$");
  EXPECT_EXIT(runTool(u"Register Java VM", 1, argv, [](ArgumentArray &) -> LONG { return 0x102; }),
              testing::ExitedWithCode(1), "^$");
}

TEST(ToolFrameDeathTest, NoObjectStopsWithStatus4EvenWhenSilent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  initTool(u"Register Type Library");
  toolState().silentMode = true;
  setenv("SystemRoot", "C:\\WINDOWS", 1);
  EXPECT_EXIT(createObjectOrExit(u"No.Such.Object", u"scrrun.dll"), testing::ExitedWithCode(4),
              "^Halvex Corvane Java/COM Bridge - Register Type Library\nCannot create No.Such.Object \\.\\. is "
              "C:\\\\WINDOWS\\\\System32\\\\scrrun\\.dll registered\\?\n$");
  setenv("SystemRoot", "", 1);
  EXPECT_EXIT(createObjectOrExit(u"No.Such.Object", u"scrrun.dll"), testing::ExitedWithCode(4),
              "Cannot create No.Such.Object \\.\\. is scrrun\\.dll registered\\?");
}

}  // namespace
