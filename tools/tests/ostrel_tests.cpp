// Ostrel run as a program against the private registry.
#include <gtest/gtest.h>

#include "tool_run.h"
#include "wx_test.h"

using namespace toolstest;

namespace {

// Caption of the result, error and usage boxes. The listing of existing entries has its own
// caption, which ListsRegistrations spells out, but the two "nothing registered" answers use this
// one.
const std::string kCaption = "Halvex Corvane Java/COM Bridge - Register Java Class";
// Parent key in HKEY_LOCAL_MACHINE with one subkey per registered CLSID. The tool walks these
// subkeys to list classes and to find the one that belongs to a ProgID.
const std::string kClsids = "SOFTWARE\\Halvex\\Wendax\\CLSIDs";
const std::string kClsidA = "{3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A73}";
const std::string kClsidB = "{B8D41E07-2C93-4F6A-8E5B-71A0C3D9F2E4}";

// Compared byte for byte with the tool's output, so tabs and padding count. It ends without a line
// break because box() adds one.
const std::string kUsage =
    "Usage:\tOstrel /?\n"
    "\tOstrel [/s] progid clsid javaclassname jvmid [serverid]\n"
    "\tOstrel /u [/s] progid\n"
    "\tOstrel /l\n"
    "\n"
    "    /?            \tprint out this help\n"
    "    /s            \tsilent mode\n"
    "    /u            \tunregister the specified class\n"
    "    /l            \tlist all registered classes\n"
    "    progid        \tProgID\n"
    "    clsid         \tCLSID\n"
    "    javaclassname \tJava class name\n"
    "    jvmid         \tjvm identifier\n"
    "    serverid      \toptional server identifier\n"
    "\n"
    "Examples:\n"
    "\n"
    "    Ostrel MyServer.CoolService {3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A73}\n"
    "        com.halvex.myserver.CoolService MyJVM\n"
    "    Ostrel ServerA.NeatService {B8D41E07-2C93-4F6A-8E5B-71A0C3D9F2E4}\n"
    "        com.halvex.serverA.NeatService MyJVM ServerA";

// Builds the whole expected success box. The ServerId line appears only for a non-empty server, so
// one helper covers registrations with and without it.
std::string registered(const std::string &progid, const std::string &clsid, const std::string &cls,
                       const std::string &jvm, const std::string &server = "") {
  std::string text = "Java class successfully registered.\n    ProgId:     \t" + progid + "\n    CLSID:      \t" + clsid +
                     "\n    Java class: \t" + cls + "\n    JVM ID:     \t" + jvm;
  if (!server.empty()) text += "\n    ServerId:   \t" + server;
  return box(kCaption, text);
}

// Path the tool is expected to record as InprocServer32 when it runs from the tree under test: the
// runtime library in the program's own folder.
std::string serverFile() { return wxtest::dist_bin() + "/libWendaxRT.so"; }

// Registers with a fixed class name and JVM ID, the same literals that expectRegistered()
// compares, so change them in both places. An empty server is dropped from the argument list, so a
// test that needs an explicit empty fifth argument has to call run() itself.
ToolRun registerClass(const std::string &progid, const std::string &clsid, const std::string &server = "") {
  std::vector<std::string> args{progid, clsid, "com.halvex.test.Cool", "MyJVM"};
  if (!server.empty()) args.push_back(server);
  return run(ostrel(), args);
}

// Every key and value one registration writes.
void expectRegistered(const std::string &progid, const std::string &clsid) {
  const std::string entry = kClsids + "\\" + clsid;
  // readSz() yields nullopt for a missing key, a missing value or a type other than REG_SZ, so
  // each comparison with a string also proves that the value exists as a string.
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, entry, "ProgId"), progid);
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, entry, "JavaClassName"), "com.halvex.test.Cool");
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, entry, "JvmId"), "MyJVM");
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", ""), serverFile());
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"), "both");
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\ProgId", ""), progid);
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, progid + "\\CLSID", ""), clsid);
  // CurVer leads from the plain ProgID to the versioned one: for "A.B" it holds "A.B.1", and the
  // CLSID key below "A.B.1" leads back to the same class.
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, progid + "\\CurVer", ""), progid + ".1");
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, progid + ".1\\CLSID", ""), clsid);
  // No default values on the class and ProgID keys themselves.
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, ""), std::nullopt);
  // An empty string stored as the default value would fail here, since readSz() returns "" for it
  // and not nullopt. The keys themselves exist at this point, because values below them were read
  // above.
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, progid, ""), std::nullopt);
}

// One command line that ends in the usage text instead of an action, with the stream and exit
// status it must produce.
struct UsageCase {
  std::vector<std::string> args;
  bool toStdout;  // information (/?) rather than a warning
  int status;
  bool silent;    // /s came first: nothing shown
};

TEST(Ostrel, OptionRulesAndUsage) {
  // Options accept '/' or '-' and either letter case, but letters can't be joined, so "/sl" is an
  // unknown option. Help gives status 0 even when "/s" hides its text or an unknown option follows
  // it. "/l" combines neither with "/s" nor with "/u", and a registration takes four or five
  // positional arguments: three or six bring the usage.
  const UsageCase cases[] = {
      {{}, false, 1, false},
      {{"/?"}, true, 0, false},
      {{"-?"}, true, 0, false},
      {{"/S", "/?"}, true, 0, true},
      {{"/x"}, false, 1, false},
      {{"/sl"}, false, 1, false},
      {{""}, false, 1, false},
      {{"/s", "/l"}, false, 1, true},
      {{"/l", "/u"}, false, 1, false},
      {{"-u", "/l"}, false, 1, false},
      {{"/l", "extra"}, false, 1, false},
      {{"/u"}, false, 1, false},
      {{"/u", "A.B", "C.D"}, false, 1, false},
      {{"My.Prog", kClsidA, "com.x.Y"}, false, 1, false},
      {{"My.Prog", kClsidA, "com.x.Y", "MyJVM", "Srv", "extra"}, false, 1, false},
      {{"/s", "My.Prog", kClsidA, "com.x.Y"}, false, 1, true},
      {{"/?", "/x"}, true, 0, false},
  };
  for (const UsageCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolRun r = run(ostrel(), c.args);
    const std::string expected = c.silent ? "" : box(kCaption, kUsage);
    // The usage goes to one stream and the other must stay empty. For a silent case both are
    // empty, and just the status tells help from misuse.
    EXPECT_EQ(r.out, c.toStdout ? expected : "");
    EXPECT_EQ(r.err, c.toStdout ? "" : expected);
    EXPECT_EQ(r.status, c.status);
  }
  // Checked once after all rows: a row that had registered something would have left this key
  // behind. It needs a registry that holds no CLSIDs key when the test starts.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsids));
}

TEST(Ostrel, RegistersTwiceWithAndWithoutServerId) {
  ToolRun r = registerClass("MyServer.CoolService", kClsidA);
  EXPECT_EQ(r.out, registered("MyServer.CoolService", kClsidA, "com.halvex.test.Cool", "MyJVM"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectRegistered("MyServer.CoolService", kClsidA);
  // nullopt rather than "": without a server identifier the value isn't written at all.
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA, "ServerId"), std::nullopt);

  // The same ProgID and CLSID again: registering over an existing entry succeeds, adds the
  // ServerId and leaves the other values as they were.
  r = registerClass("MyServer.CoolService", kClsidA, "ServerA");
  EXPECT_EQ(r.out, registered("MyServer.CoolService", kClsidA, "com.halvex.test.Cool", "MyJVM", "ServerA"));
  EXPECT_EQ(r.status, 0);
  expectRegistered("MyServer.CoolService", kClsidA);
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA, "ServerId"), "ServerA");
}

TEST(Ostrel, EmptyFifthArgumentWritesNoServerIdAndSilentShowsNothing) {
  // Calls run() directly because registerClass() would leave the empty argument out. The tool gets
  // five positional arguments here, the last one empty, and must treat that as no server
  // identifier.
  const ToolRun r = run(ostrel(), {"-S", "A.B", kClsidB, "com.halvex.test.Cool", "MyJVM", ""});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectRegistered("A.B", kClsidB);
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidB, "ServerId"), std::nullopt);
}

TEST(Ostrel, RefusesKeyNamesThatAreNotSafe) {
  // The message is the full text expected in the box, with the refused name echoed exactly as it
  // was given.
  struct Case {
    std::string progid, clsid, message;
  };
  const std::string guidRule = ": a CLSID must be a GUID in braces";
  // The limit is tested from both sides: 40 letters are refused in the table and 39 are accepted
  // after the loop.
  const std::string progRule = ": a ProgID has at most 39 letters, digits and periods and does not start with a digit";
  const std::string reservedRule = ": the name is a reserved key of HKEY_CLASSES_ROOT";
  // The CLSID rows lack the braces, end in the non-hex digit G, or carry a path with backslashes.
  // The ProgID rows break the character rule, the first-digit rule or the length. "interface" in
  // lower case shows that reserved names are matched without regard to case. "." and ".." consist
  // of permitted characters, so they are refused under the reserved-name rule instead.
  const Case cases[] = {
      {"A.B", "3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A73", "Invalid clsid \"3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A73\"" + guidRule},
      {"A.B", "{3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A7G}", "Invalid clsid \"{3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A7G}\"" + guidRule},
      {"A.B", "{X}\\..\\Evil", "Invalid clsid \"{X}\\..\\Evil\"" + guidRule},
      {"1A.B", kClsidA, "Invalid progid \"1A.B\"" + progRule},
      {"A\\B", kClsidA, "Invalid progid \"A\\B\"" + progRule},
      {"A_B", kClsidA, "Invalid progid \"A_B\"" + progRule},
      {std::string(40, 'a'), kClsidA, "Invalid progid \"" + std::string(40, 'a') + "\"" + progRule},
      {"CLSID", kClsidA, "Invalid progid \"CLSID\"" + reservedRule},
      {"interface", kClsidA, "Invalid progid \"interface\"" + reservedRule},
      {"TypeLib", kClsidA, "Invalid progid \"TypeLib\"" + reservedRule},
      {"AppID", kClsidA, "Invalid progid \"AppID\"" + reservedRule},
      {".", kClsidA, "Invalid progid \".\"" + reservedRule},
      {"..", kClsidA, "Invalid progid \"..\"" + reservedRule},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.progid + " " + c.clsid);
    const ToolRun r = registerClass(c.progid, c.clsid);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, box(kCaption, c.message));
    EXPECT_EQ(r.status, 1);
  }
  // A refusal has to come before the first write, so after all these runs not even the parent key
  // exists.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsids));
  // The rows with a bad CLSID use the valid ProgID "A.B", so a tool that wrote the ProgID before
  // checking the CLSID would be caught here.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "A.B"));
  // The longest ProgID the rules allow is taken.
  EXPECT_EQ(registerClass(std::string(39, 'a'), kClsidA).status, 0);
  // Unregistering a reserved name is refused before anything is deleted.
  createKey(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidB);
  // "CLSID" as a ProgID would name the key that holds every class. The subkey created above stands
  // for another program's class and has to survive the refusal.
  const ToolRun u = run(ostrel(), {"/u", "CLSID"});
  EXPECT_EQ(u.err, box(kCaption, "Invalid progid \"CLSID\"" + reservedRule));
  EXPECT_EQ(u.status, 1);
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidB));
}

// Installed below a folder path of more than 254 characters, the tool registers its own full
// path, never a cut one.
TEST(Ostrel, LongInstallationPathIsRegisteredWhole) {
  // Adds 5 + 120 + 1 + 120 = 246 characters below the scratch folder, whose own path supplies the
  // rest.
  const std::string name = "long-" + std::string(120, 'x') + "/" + std::string(120, 'y');
  const std::string root = makeInstallation(name, {"Ostrel"}, false);
  // Guards the premise of the test: the 4 stands for "/bin". With a very short scratch path the
  // folder would not pass 254 characters and the check below would prove nothing.
  ASSERT_GT(root.size() + 4, 254u);
  ASSERT_EQ(run(root + "/bin/Ostrel", {"/s", "A.B", kClsidA, "a.B", "J"}).status, 0);
  // makeInstallation() puts no libWendaxRT.so into this folder, so the tool records the path
  // without needing the file to be there.
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidA + "\\InprocServer32", ""), root + "/bin/libWendaxRT.so");
}

TEST(Ostrel, UnregisterRemovesEverythingAndMatchesProgIdExactly) {
  ASSERT_EQ(registerClass("MyServer.CoolService", kClsidA, "ServerA").status, 0);

  // Only the letter case differs, yet the class counts as not registered: the tool compares the
  // recorded ProgId value exactly. The failed attempt must leave the whole registration in place.
  ToolRun r = run(ostrel(), {"/u", "myserver.coolservice"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, box(kCaption, "Class \"myserver.coolservice\" isn't registered."));
  EXPECT_EQ(r.status, 1);
  expectRegistered("MyServer.CoolService", kClsidA);

  r = run(ostrel(), {"-U", "MyServer.CoolService"});
  EXPECT_EQ(r.out, box(kCaption, "Class \"MyServer.CoolService\" successfully unregistered."));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA));
  // Just the entry goes; the parent key stays even when it is empty. A later "/u" then finds no
  // match instead of a missing key, and those two cases have different messages and statuses.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kClsids));
  // The three trees a registration creates in HKEY_CLASSES_ROOT: the class, the ProgID and its
  // versioned form.
  for (const std::string &key : {"CLSID\\" + kClsidA, std::string("MyServer.CoolService"),
                                 std::string("MyServer.CoolService.1")})
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, key)) << key;
}

TEST(Ostrel, UnregisterWithEmptyOrMissingClsidsKey) {
  // With no CLSIDs key the open error itself becomes the exit status, and the message has no final
  // period. With an existing but empty key, below, the status is 1 and the message ends in a
  // period. Both spellings are checked exactly.
  ToolRun r = run(ostrel(), {"/u", "A.B"});
  EXPECT_EQ(r.err, box(kCaption, "Class \"A.B\" isn't registered"));
  EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND);

  createKey(HKEY_LOCAL_MACHINE, kClsids);
  r = run(ostrel(), {"/u", "/s", "A.B"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  r = run(ostrel(), {"/u", "A.B"});
  EXPECT_EQ(r.err, box(kCaption, "Class \"A.B\" isn't registered."));
}

TEST(Ostrel, TwoEntriesWithOneProgIdLoseOnlyTheFirst) {
  // kClsidB is registered first on purpose: if the removal followed the order of registration,
  // this entry would go and the checks below would fail.
  ASSERT_EQ(registerClass("Same.Prog", kClsidB).status, 0);
  ASSERT_EQ(registerClass("Same.Prog", kClsidA).status, 0);
  // Subkeys enumerate in order of their names, so kClsidA ("{3...") comes first.
  const ToolRun r = run(ostrel(), {"/u", "Same.Prog"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidA));
  // The second entry still records the ProgID and keeps its class key, but the ProgID's own key is
  // gone: both entries shared it, and it was removed along with the first.
  EXPECT_EQ(readSz(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidB, "ProgId"), "Same.Prog");
  EXPECT_EQ(readSz(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidB + "\\InprocServer32", ""), serverFile());
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Same.Prog"));
}

TEST(Ostrel, EntryWithoutProgIdStopsTheWalk) {
  ASSERT_EQ(registerClass("A.B", kClsidB).status, 0);
  // '3' sorts before 'B', so the walk meets the empty entry first. The missing ProgId value (error
  // 2) ends the run before the matching entry is reached, which is why "A.B" must still be
  // complete afterwards.
  createKey(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA);  // enumerates first, records nothing
  const ToolRun r = run(ostrel(), {"/u", "A.B"});
  EXPECT_EQ(r.err, box(kCaption, "Can't get ProgId registry value: error=2"));
  EXPECT_EQ(r.status, ERROR_FILE_NOT_FOUND);
  expectRegistered("A.B", kClsidB);
}

TEST(Ostrel, ForeignSubkeyStopsUnregisterWithoutRollback) {
  ASSERT_EQ(registerClass("A.B", kClsidA).status, 0);
  // A key that still has a subkey can't be deleted, so this extra key makes the removal fail in
  // the middle with error 5.
  createKey(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidA + "\\Foreign");
  const ToolRun r = run(ostrel(), {"/u", "A.B"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, box(kCaption, "Can't delete CLSID\\" + kClsidA + " key: error=5"));
  EXPECT_EQ(r.status, ERROR_ACCESS_DENIED);
  // What is gone and what remains shows the order of deletion: the CLSIDs entry, then the two
  // known subkeys of the class, then the class key, where it stops. The ProgID keys come after
  // that, so they are still there.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidA + "\\InprocServer32"));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidA + "\\ProgId"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kClsidA + "\\Foreign"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "A.B\\CLSID"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "A.B.1\\CLSID"));
}

TEST(Ostrel, ListsRegistrations) {
  ToolRun r = run(ostrel(), {"/l"});
  // A missing CLSIDs key and an empty one both count as success with status 0, but the texts
  // differ in one letter: "Java" here and "java" below.
  EXPECT_EQ(r.out, box(kCaption, "No Java classes registered"));
  EXPECT_EQ(r.status, 0);
  createKey(HKEY_LOCAL_MACHINE, kClsids);
  r = run(ostrel(), {"-L"});
  EXPECT_EQ(r.out, box(kCaption, "No java classes registered"));
  EXPECT_EQ(r.status, 0);

  ASSERT_EQ(registerClass("A.B", kClsidB, "ServerA").status, 0);
  // A hand-made entry with nothing in it.
  createKey(HKEY_LOCAL_MACHINE, kClsids + "\\" + kClsidA);
  r = run(ostrel(), {"/l"});
  EXPECT_EQ(r.out, box("Halvex Corvane Java/COM Bridge - Registered Java Classes",
                       "?? missing ??:\n"
                       "    CLSID:          \t" + kClsidA + "\n"
                       "    Java class:     \t?? missing ??\n"
                       "    JVMID:          \t?? missing ??\n"
                       "    InprocServer32: \t?? missing ??\n"
                       "A.B:\n"
                       "    CLSID:          \t" + kClsidB + "\n"
                       "    Java class:     \tcom.halvex.test.Cool\n"
                       "    JVMID:          \tMyJVM\n"
                       "    ServerId:       \tServerA\n"
                       "    InprocServer32: \t" + serverFile()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The console form reads and writes no window settings.
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\Halvex\\Wendax\\RegistryTool"));
}

TEST(Ostrel, ReadOnlyRegistryReportsAccessDenied) {
  // The setting reaches just the child process it is passed to, so the plain registerClass() call
  // between the two read-only runs can still write.
  RunOptions readOnly;
  readOnly.readOnlyRegistry = true;
  ToolRun r = run(ostrel(), {"A.B", kClsidA, "com.halvex.test.Cool", "MyJVM"}, readOnly);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, box(kCaption, "Can't create Wendax CLSID registry settings: error=5"));
  EXPECT_EQ(r.status, ERROR_ACCESS_DENIED);

  ASSERT_EQ(registerClass("A.B", kClsidA).status, 0);
  r = run(ostrel(), {"/u", "A.B"}, readOnly);
  // The entry under CLSIDs is the first thing to be deleted, so a refusal there leaves the
  // registration whole, as the last check confirms.
  EXPECT_EQ(r.err, box(kCaption, "Can't delete \"" + kClsidA + "\" key: error=5"));
  EXPECT_EQ(r.status, ERROR_ACCESS_DENIED);
  expectRegistered("A.B", kClsidA);
}

}  // namespace
