// Ventrel run as a program against the private registry.
#include <gtest/gtest.h>

#include "tool_run.h"
#include "wx_test.h"

using namespace toolstest;

namespace {

const std::string kCaption = "Halvex Corvane Java/COM Bridge - Register Java VM";
// Parent key with one subkey per JVM identifier, which holds the values DllPath and JvmOptions.
const std::string kJvms = "SOFTWARE\\Halvex\\Wendax\\JVMs";

// Checked character by character against the tool's output, without the final line break that
// box() adds.
const std::string kUsage =
    "Usage:\tVentrel /?\n"
    "\tVentrel [/s] jvmid jvmdllpath jvmoptions ...\n"
    "\tVentrel /u [/s] jvmid\n"
    "\tVentrel /l\n"
    "\n"
    "    /?            \tprint out this help\n"
    "    /s            \tsilent mode\n"
    "    /u            \tunregister the specified JVM\n"
    "    /l            \tlist all registered JVMs\n"
    "    jvmid         \tJVM identifier\n"
    "    jvmdllpath    \tpath of jvm.dll\n"
    "    jvmoptions    \toptions to use when JVM is created\n"
    "\n"
    "Example:\n"
    "\n"
    "    Ventrel MyJVM C:\\jdk1.3\\jre\\bin\\hotspot\\jvm.dll\n"
    "        -Djava.class.path=C:\\MyServer\\MyServer.jar;C:\\Wendax\\lib\\WendaxRT.jar";

// The first message answers a missing or empty class path option. The second answers a class path
// that doesn't name the runtime jar when the installation has no jar to add.
const std::string kNoClassPath = "A non-null \"-Djava.class.path=...\" option must be specified";
const std::string kNoRuntimeJar = "WendaxRT.jar path must be specified in \"-Djava.class.path=...\" option";

// The options are given as the one string the tool stores, already joined and quoted, not as
// separate arguments.
std::string registeredText(const std::string &id, const std::string &dll, const std::string &options) {
  return box(kCaption, "Java VM \"" + id + "\" successfully registered.\n    Dll Path: \t" + dll +
                           "\n    Options:  \t" + options);
}

TEST(Ventrel, OptionRulesAndUsage) {
  struct Case {
    std::vector<std::string> args;
    bool toStdout;
    int status;
    bool silent;
  };
  // "/s" silences the usage even when it comes after "/l", a pair that is itself refused. The last
  // row shows that an identifier and a library path aren't enough: at least one JVM option must
  // follow.
  const Case cases[] = {
      {{}, false, 1, false},
      {{"/?"}, true, 0, false},
      {{"/x"}, false, 1, false},
      {{"/l", "/s"}, false, 1, true},
      {{"/u", "-L"}, false, 1, false},
      {{"/u"}, false, 1, false},
      {{"/l", "J"}, false, 1, false},
      {{"J", "/usr/lib/libjvm.so"}, false, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolRun r = run(ventrel(), c.args);
    const std::string expected = c.silent ? "" : box(kCaption, kUsage);
    EXPECT_EQ(r.out, c.toStdout ? expected : "");
    EXPECT_EQ(r.err, c.toStdout ? "" : expected);
    EXPECT_EQ(r.status, c.status);
  }
}

// The class path rules, in an installation with and without the runtime jar.
TEST(Ventrel, ClassPathRules) {
  // The two trees differ just in lib/WendaxRT.jar, so a different result for the same options
  // comes from that file.
  const std::string withJar = makeInstallation("with", {"Ventrel"}, true);
  const std::string withoutJar = makeInstallation("without", {"Ventrel"}, false);
  const std::string jar = withJar + "/lib/WendaxRT.jar";
  struct Case {
    // Points to one of the two roots above and so decides which copy of the tool runs.
    const std::string *installation;
    std::vector<std::string> options;
    std::string stored;   // empty: refused with message
    std::string message;
  };
  // The option name is case-sensitive, so "-djava.class.path" doesn't count, and an empty path is
  // as bad as none. If the path lacks the runtime jar, the installed one is appended to it after a
  // colon: "/srv/a.jar" becomes "/srv/a.jar:<root>/lib/WendaxRT.jar", and later options keep their
  // place. A jar already named is recognised in any letter case. Options with a space or tab are
  // stored in quotes, others bare, and a line break is refused.
  const Case cases[] = {
      {&withJar, {"-Xmx64m"}, "", kNoClassPath},
      {&withJar, {"-djava.class.path=/srv/a.jar"}, "", kNoClassPath},
      {&withJar, {"-Djava.class.path="}, "", kNoClassPath},
      {&withJar, {"-Djava.class.path=/srv/a.jar", "-Xmx64m"}, "-Djava.class.path=/srv/a.jar:" + jar + " -Xmx64m", ""},
      {&withoutJar, {"-Djava.class.path=/srv/a.jar"}, "", kNoRuntimeJar},
      {&withoutJar, {"-Xms8m", "-Djava.class.path=/opt/LIB/WENDAXRT.JAR"}, "-Xms8m -Djava.class.path=/opt/LIB/WENDAXRT.JAR", ""},
      {&withJar, {"-Djava.class.path=/srv/a.jar", "-Dx=a\n-Dinjected=1"}, "",
       "Invalid JVM option \"-Dx=a\n-Dinjected=1\": an option must not contain a line break"},
      {&withoutJar, {"-Djava.class.path=/Program Files/WendaxRT.jar", "-Dtab=a\tb", "-Dplain"},
       "\"-Djava.class.path=/Program Files/WendaxRT.jar\" \"-Dtab=a\tb\" -Dplain", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args{"J", "/usr/lib/jvm/lib/server/libjvm.so"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun r = run(*c.installation + "/bin/Ventrel", args);
    if (c.stored.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, box(kCaption, c.message));
      EXPECT_EQ(r.status, 1);
      // A refused registration must leave no entry, not even an empty one.
      EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kJvms + "\\J"));
    } else {
      EXPECT_EQ(r.out, registeredText("J", "/usr/lib/jvm/lib/server/libjvm.so", c.stored));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      // The registry has to hold the same text that the success message displayed.
      EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kJvms + "\\J", "JvmOptions"), c.stored);
      EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kJvms + "\\J", "DllPath"), "/usr/lib/jvm/lib/server/libjvm.so");
      // All rows use the identifier "J", so the entry is removed before the next one; a leftover
      // would break the check for absence in a refused row. The copy in the main tree can do this
      // because all copies use the same registry.
      ASSERT_EQ(run(ventrel(), {"/u", "/s", "J"}).status, 0);
    }
  }
}

TEST(Ventrel, RelativeDllPathIsMadeAbsoluteAndUnregisterRemovesEntry) {
  RunOptions inScratch;
  inScratch.cwd = wxtest::scratch_dir();
  // The path is resolved against the child's working folder and its ".." step is removed. The test
  // creates no library there, so the tool records the path without needing the file.
  ToolRun r = run(ventrel(), {"My.JVM", "jre/../jre/lib/libjvm.so", "-Djava.class.path=/x/wendaxrt.jar"}, inScratch);
  const std::string dll = wxtest::scratch_dir() + "/jre/lib/libjvm.so";
  EXPECT_EQ(r.out, registeredText("My.JVM", dll, "-Djava.class.path=/x/wendaxrt.jar"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kJvms + "\\My.JVM", "DllPath"), dll);

  // Succeeds in spite of the different letter case, unlike the ProgID match of Ostrel: the
  // identifier is itself the key name. The message repeats the spelling from the command line.
  r = run(ventrel(), {"/u", "my.jvm"});
  EXPECT_EQ(r.out, box(kCaption, "Java VM \"my.jvm\" successfully unregistered."));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kJvms + "\\My.JVM"));

  r = run(ventrel(), {"/u", "My.JVM"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, box(kCaption, "Java VM \"My.JVM\" isn't registered."));
  // Here the missing entry gives the registry's own error code as the status, not 1.
  EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND);
}

TEST(Ventrel, RefusesJvmIdsThatNameOtherKeys) {
  const std::string rule = ": a JVM identifier must not be empty or contain a backslash";
  // Created in advance so that the end of the test can show that no refused call removed it.
  createKey(HKEY_LOCAL_MACHINE, kJvms);
  // Joined to the JVMs path, "..\CLSIDs" would point at the neighbouring key of registered
  // classes. The second row applies the same rule to unregistering.
  const std::vector<std::vector<std::string>> cases = {
      {"..\\CLSIDs", "/j/libjvm.so", "-Djava.class.path=/WendaxRT.jar"},
      {"/u", "a\\b"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The identifier comes first when registering and second after "/u".
    const std::string id = args[0] == "/u" ? args[1] : args[0];
    const ToolRun r = run(ventrel(), args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, box(kCaption, "Invalid jvmid \"" + id + "\"" + rule));
    EXPECT_EQ(r.status, 1);
  }
  // An empty identifier in front counts as an option: the usage, and JVMs itself stays.
  const ToolRun r = run(ventrel(), {"/u", ""});
  EXPECT_EQ(r.err, box(kCaption, kUsage));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kJvms));
  // The refused "..\CLSIDs" must not have created the key beside JVMs.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Wendax\\CLSIDs"));
}

TEST(Ventrel, ListsJvms) {
  ToolRun r = run(ventrel(), {"/l"});
  // A missing JVMs key and an empty one give the same text, in contrast to the listing of Ostrel.
  EXPECT_EQ(r.out, box(kCaption, "No Java VMs registered"));
  EXPECT_EQ(r.status, 0);
  createKey(HKEY_LOCAL_MACHINE, kJvms);
  r = run(ventrel(), {"/l"});
  EXPECT_EQ(r.out, box(kCaption, "No Java VMs registered"));

  ASSERT_EQ(run(ventrel(), {"B", "/j/libjvm.so", "-Djava.class.path=/WendaxRT.jar", "-Dx=a b"}).status, 0);
  // Written by hand to get an entry that has a DllPath but no JvmOptions, which the tool's own
  // checks wouldn't let through.
  writeSz(HKEY_LOCAL_MACHINE, kJvms + "\\A", "DllPath", "/other/libjvm.so");
  r = run(ventrel(), {"-l"});
  // Sorted by key name, so A comes before B although it was added later. The options of B appear
  // in their stored form, with quotes around the one that contains a space.
  EXPECT_EQ(r.out, box("Halvex Corvane Java/COM Bridge - Registered Java VMs",
                       "A:\n"
                       "    Dll Path: \t/other/libjvm.so\n"
                       "    Options:  \t?? missing ??\n"
                       "B:\n"
                       "    Dll Path: \t/j/libjvm.so\n"
                       "    Options:  \t-Djava.class.path=/WendaxRT.jar \"-Dx=a b\""));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Ventrel, ReadOnlyRegistryReportsAccessDenied) {
  RunOptions readOnly;
  readOnly.readOnlyRegistry = true;
  ToolRun r = run(ventrel(), {"J", "/j/libjvm.so", "-Djava.class.path=/WendaxRT.jar"}, readOnly);
  // The options are valid, so the run gets past the argument checks and fails when it creates the
  // key. Error 5 is both in the text and the exit status.
  EXPECT_EQ(r.err, box(kCaption, "Can't create Wendax JVMs registry settings: error=5"));
  EXPECT_EQ(r.status, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kJvms));
}

}  // namespace
