// COM clients creating Java classes. Each case registers classes and JVMs in the test's private
// registry (with the real Ostrel and Ventrel where they can write what the case needs, directly
// otherwise) and runs the client program in a process of its own, so that the runtime creates the
// JVM there; the case then checks the child's output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "windows.h"
#include "wx_test.h"
#include "wxp/scoped_hkey.h"

namespace {

namespace fs = std::filesystem;
using toolstest::ToolRun;

// Cases reuse kGreeter for whichever class they are about, AProbe and ThrowingConstructor
// included. The other two serve where a second class must be registered beside it.
constexpr char kGreeter[] = "{5A1D0001-0000-4000-8000-00000000A001}";
constexpr char kGreeter2[] = "{5A1D0001-0000-4000-8000-00000000A002}";
constexpr char kOther[] = "{5A1D0001-0000-4000-8000-00000000A003}";
constexpr char kGreeterClass[] = "com.halvex.wendax.hostingtest.Greeter";
constexpr char kProbeClass[] = "com.halvex.wendax.hostingtest.server.AProbe";
// The JVMs, Servers and CLSIDs keys lie below this one in HKEY_LOCAL_MACHINE. The error texts
// expected from the runtime spell out the same path.
constexpr char kWendax[] = "SOFTWARE\\Halvex\\Wendax";
// What -XX:+PrintCommandLineFlags makes the JVM print once its arguments are parsed.
constexpr char kFlagsOutput[] = "-XX:InitialHeapSize=";
// Looked for on the child's standard error, since the test runs the child with WENDAX_MESSAGEBOX
// set to console.
constexpr char kCaption[] = "Halvex Corvane Java/COM Bridge";

std::string hostingJar() { return wxtest::test_bin() + "/WendaxHostingClasses.jar"; }
std::string serverJar(char server) { return wxtest::test_bin() + "/WendaxHostingServer_" + server + ".jar"; }
// SetUp empties this folder and registers it as the user's documents folder, which is where the
// child's JVM leaves its log files.
std::string documents() { return wxtest::scratch_dir() + "/documents"; }

// The helpers that assert return void because ASSERT_EQ needs it. A failed assertion leaves only
// the helper, so the rest of a case's setup still runs, and the test body has to look for the
// failure afterwards.
void ostrel(const std::string &progid, const std::string &clsid, const std::string &cls, const std::string &jvm,
            const std::string &server = "") {
  std::vector<std::string> args{"/s", progid, clsid, cls, jvm};
  // Without a server the argument is left out altogether, not passed as an empty string.
  if (!server.empty()) args.push_back(server);
  ToolRun r = toolstest::run(toolstest::ostrel(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// A JVM registered with Ventrel, which appends the runtime jar to the class path.
void ventrel(const std::string &id, const std::vector<std::string> &options) {
  // Each option is an argument of its own after the JVM's id and library path, so no quoting is
  // needed here. In writeJvm, by contrast, the options are one string with spaces between them.
  std::vector<std::string> args{"/s", id, WX_LIBJVM};
  args.insert(args.end(), options.begin(), options.end());
  ToolRun r = toolstest::run(toolstest::ventrel(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// A JVM record written as given; no value is written for a null `options`.
void writeJvm(const std::string &id, const std::string &dllPath, const char *options) {
  const std::string key = std::string(kWendax) + "\\JVMs\\" + id;
  toolstest::writeSz(HKEY_LOCAL_MACHINE, key, "DllPath", dllPath);
  // An empty string and a null pointer lead to different records: the first writes an empty
  // JvmOptions value, the second none at all. The runtime accepts the first and rejects the
  // second, and a case covers each.
  if (options) toolstest::writeSz(HKEY_LOCAL_MACHINE, key, "JvmOptions", options);
  else toolstest::createKey(HKEY_LOCAL_MACHINE, key);
}

// Both texts are stored as given, so a case can try odd spacing in Imports or an empty entry in
// the colon-separated Classpath. A server without imports still gets an Imports value, an empty
// one.
void writeServer(const std::string &id, const std::string &classpath, const std::string &imports) {
  const std::string key = std::string(kWendax) + "\\Servers\\" + id;
  toolstest::writeSz(HKEY_LOCAL_MACHINE, key, "Classpath", classpath);
  toolstest::writeSz(HKEY_LOCAL_MACHINE, key, "Imports", imports);
}

// The usual JVM: the test classes on its class path, tracing on.
void greeterJvm(const std::string &id = "jvm", const std::string &extra = "") {
  // Tracing is what puts the runtime's messages on standard error, so cases that expect texts
  // there rely on this option. The runtime jar is not named because ventrel adds it.
  std::vector<std::string> options{"-Djava.class.path=" + hostingJar(), "-Dwendax.trace=true"};
  if (!extra.empty()) options.push_back(extra);
  ventrel(id, options);
}

// A JVM whose class path holds only the runtime jar: classes come from server loaders.
void bareJvm() { writeJvm("jvm", WX_LIBJVM, ("-Djava.class.path=" + std::string(WX_RUNTIME_JAR) + " -Dwendax.trace=true").c_str()); }

// The runtime library's own path in the HKLM store is given by Ostrel; this replaces the CLSID
// subkey by one named without braces.
void unbraceClsid(const std::string &clsid) {
  // The bare name is the CLSID without its first and last character, so the argument must have its
  // braces.
  const std::string base = std::string(kWendax) + "\\CLSIDs\\";
  const std::string bare = clsid.substr(1, clsid.size() - 2);
  // The values are copied before the braced key is deleted, since the deletion takes them along.
  // The assertion stops the helper at the first value that is absent, with the braced key still in
  // place.
  for (const char *value : {"ProgId", "JavaClassName", "JvmId"}) {
    auto v = toolstest::readSz(HKEY_LOCAL_MACHINE, base + clsid, value);
    ASSERT_TRUE(v.has_value()) << value;
    toolstest::writeSz(HKEY_LOCAL_MACHINE, base + bare, value, *v);
  }
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, (base + clsid).c_str()), ERROR_SUCCESS);
}

// The JVM library reached through a path of exactly `length` characters ("//" and "./" pad it).
std::string jvmPathOfLength(size_t length) {
  // Pads between the directory and the file name, where "/." and a doubled slash do not change
  // which file is meant. For example, a path of 100 characters brought to 511 is 411 short: 205
  // times "/." gives 510, and one "/" the last. For 512 it takes 206 times "/." and no extra
  // slash.
  std::string path = WX_LIBJVM;
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash), file = path.substr(slash);
  std::string pad;
  while (dir.size() + pad.size() + file.size() + 2 <= length) pad += "/.";
  // At most one character can be missing after the loop, because it stops only when another two
  // would not fit.
  if (dir.size() + pad.size() + file.size() < length) pad += "/";
  path = dir + pad + file;
  // Fails when the library's own path is already longer than the length asked for, as padding
  // cannot shorten it.
  EXPECT_EQ(path.size(), length);
  return path;
}

// What the JVM logs of the child wrote to the documents folder.
std::string logText() {
  // Joins the files whose names begin with "java"; rfind with position 0 is a test for a prefix.
  // Directory order is unspecified, so callers should search the result for single texts and not
  // rely on the order of files.
  std::string log;
  for (const auto &entry : fs::directory_iterator(documents())) {
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    if (entry.path().filename().string().rfind("java", 0) == 0) log += ss.str();
  }
  return log;
}

// One row per case. The texts in out and err are looked for independently, so their order in the
// lists proves nothing. Where order or adjacency matters, a row uses one text spanning several
// lines, such as "2\n= 0\n2\n= 0\n".
struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  std::function<void()> setup;
  std::vector<std::string> args;  // of the client program
  // For "calls" the client returns the status of its last run only. Earlier runs show as "=
  // <status>" lines in its output, which is why rows with several runs match those lines too. When
  // Java ends the process itself, as with exit(3), the status is Java's code and that line is not
  // printed.
  int status;
  std::vector<std::string> out;  // texts its standard output must hold
  std::vector<std::string> err;  // texts its standard error must hold
  // Null in rows whose texts say enough. It runs in the test after the child has ended, so it can
  // also read the log files.
  std::function<void(const ToolRun &)> check = nullptr;
};


// The setups are lambdas, so nothing is registered until a case runs. The arguments and expected
// texts are built at once, when the suite is instantiated and before SetUp of the first test, so
// they must not depend on anything a setup creates.
std::vector<Case> cases() {
  return {
      {"CreatedByProgIdAndCalled", [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", "--types", "Test.Greeter", "greet(\"you\")", "add(2, 3)", "loader()"}, 0,
       {"VT_BSTR hello you\nVT_I4 5\nVT_BSTR app\n= 0\n"},
       {"WendaxModule::GetClassObject: created new JVM using " WX_LIBJVM " -Djava.class.path=",
        "No workaround for the JVM contiguous heap bug was applied because the \"-Xmx\" JVM option was not "
        "specified."}},
      {"CreatedByClsid", [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", kGreeter, "greet(\"clsid\")"}, 0, {"hello clsid\n= 0\n"}, {}},
      {"JavaExceptionComesBack", [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", "Test.Greeter", "fail()", "--", "Test.Greeter", "missing()"}, 1,
       {"fail(): HRESULT 0x80004005 from Greeter: greeting failed\n= 1\n", "no member missing", "= 1\n"}, {}},
      // The registered JVM library is never loaded: the client's JVM serves, with its class path.
      {"JvmAlreadyInTheClient",
       [] {
         // This record does not ask for tracing. The trace line expected below depends on the
         // client, which gives its own JVM -Dwendax.trace=true.
         writeJvm("jvm", "/nonexistent/libjvm.so", "-Djava.class.path=/nonexistent");
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
       },
       {"existing", WX_LIBJVM, std::string(WX_RUNTIME_JAR) + ":" + hostingJar(), "Test.Greeter", "greet(\"own\")"}, 0,
       {"hello own\n= 0\n"}, {"WendaxModule::GetClassObject: using existing JVM in " WX_LIBJVM "\n"}},
      {"DotsAndSlashesLoadOneClass",
       [] {
         // Both CLSIDs name the same class, once with dots and once with slashes. If the spelling
         // led to two loaded classes, their identities would differ.
         greeterJvm();
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
         ostrel("Test.Slashes", kGreeter2, "com/halvex/wendax/hostingtest/Greeter", "jvm");
       },
       {"calls", "Test.Greeter", "classIdentity()", "--", "Test.Slashes", "classIdentity()"}, 0, {}, {},
       [](const ToolRun &r) {
         // The output is read as identity, status line, identity. Checking the status line in
         // between shows that the first value came from a call that succeeded, so two equal error
         // texts cannot pass for equal identities.
         std::istringstream in(r.out);
         std::string a, sep1, b;
         std::getline(in, a), std::getline(in, sep1), std::getline(in, b);
         EXPECT_EQ(sep1, "= 0");
         EXPECT_EQ(a, b) << r.out;
       }},
      {"ServerLoaderAndJvmLoader",
       [] {
         // With only the runtime jar on the JVM's class path, Greeter can come only from the
         // server's loader. ArrayList is registered without a server and must still be found
         // through the JVM.
         bareJvm();
         writeServer("greeters", hostingJar(), "");
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm", "greeters");
         ostrel("Test.Plain", kOther, "java.util.ArrayList", "jvm");
       },
       {"calls", "Test.Greeter", "loader()", "greet(\"s\")", "--", "Test.Plain", "add(1)", "size()"}, 0,
       {"wendax:greeters\nhello s\n= 0\ntrue\n1\n= 0\n"}, {}},
      {"ServerImportsInOrder",
       [] {
         bareJvm();
         // The space and the tab are there to be trimmed: imports() must give "B,C". DThing is
         // expected from D, which A does not import itself but reaches through B.
         writeServer("A", serverJar('a'), "B, C\t");
         writeServer("B", serverJar('b'), "D");
         writeServer("C", serverJar('c'), "");
         writeServer("D", serverJar('d'), "");
         ostrel("Test.Probe", kGreeter, kProbeClass, "jvm", "A");
       },
       {"calls", "Test.Probe", "serverId()", "imports()", "definedBy(\"com.halvex.wendax.hostingtest.server.DThing\")",
        "definedBy(\"com.halvex.wendax.hostingtest.server.CThing\")"},
       0, {"A\nB,C\nD\nC\n= 0\n"}, {}},
      {"ServerImportingItself",
       [] {
         bareJvm();
         // The shortest cycle: reading X asks for X again before X is finished. It must end in an
         // error rather than in endless recursion.
         writeServer("X", serverJar('a'), "X");
         ostrel("Test.Probe", kGreeter, kProbeClass, "jvm", "X");
       },
       {"calls", "Test.Probe", "serverId()"}, 1, {"WendaxModule::FindServerInfo: cyclic server imports"}, {}},
      {"ServerCycleThroughAnother",
       [] {
         bareJvm();
         // Here no server imports itself. The cycle shows only when Z, read on behalf of Y, leads
         // back to Y.
         writeServer("Y", serverJar('a'), "Z");
         writeServer("Z", serverJar('b'), "Y");
         ostrel("Test.Probe", kGreeter, kProbeClass, "jvm", "Y");
       },
       {"calls", "Test.Probe", "serverId()"}, 1, {"WendaxModule::FindServerInfo: cyclic server imports"}, {}},
      {"FailedServerIsReadAgain",
       [] {
         bareJvm();
         writeServer("A", serverJar('a'), "missing");
         ostrel("Test.Probe", kGreeter, kProbeClass, "jvm", "A");
       },
       {"calls", "Test.Probe", "serverId()", "--", "Test.Probe", "serverId()"}, 1, {}, {},
       [](const ToolRun &r) {
         // The same message must come twice, once for each request; the second search starts one
         // past the first hit so as not to find it again. A trace of the first attempt left behind
         // could make the second report a cycle instead, hence the check for "cyclic".
         const std::string message = "WendaxModule::FindServerInfo: cannot open SOFTWARE\\Halvex\\Wendax\\Servers\\missing";
         size_t first = r.out.find(message);
         ASSERT_NE(first, std::string::npos) << r.out;
         EXPECT_NE(r.out.find(message, first + 1), std::string::npos) << r.out;
         EXPECT_EQ(r.out.find("cyclic"), std::string::npos) << r.out;
       }},
      {"ClasspathWithEmptyEntry",
       [] {
         bareJvm();
         // The empty entry between the two colons counts as an entry, so the loader is expected to
         // have three URLs and not two.
         writeServer("greeters", hostingJar() + "::" + serverJar('d'), "");
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm", "greeters");
       },
       {"calls", "Test.Greeter", "loaderUrls()"}, 0, {"3\n= 0\n"}, {}},
      {"EmptyJvmOptionsGiveNoOptions",
       [] {
         writeJvm("jvm", WX_LIBJVM, "");
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
       },
       // The JVM starts without options, so without the runtime jar on its class path.
       {"calls", "Test.Greeter", "greet(\"x\")"}, 1,
       {"WendaxModule::FindClass: cannot find class com/halvex/wendax/WendaxUtilities"}, {},
       [](const ToolRun &r) { EXPECT_EQ(r.out.find("cannot parse JVM options"), std::string::npos) << r.out; }},
      {"MissingJvmOptions",
       [] {
         // Fails earlier than the case before it: with the value absent the record itself cannot
         // be read, whereas an empty value gets as far as a running JVM that lacks the runtime's
         // classes.
         writeJvm("jvm", WX_LIBJVM, nullptr);
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
       },
       {"calls", "Test.Greeter", "greet(\"x\")"}, 1,
       {"WendaxModule::findJVMInfo: cannot query SOFTWARE\\Halvex\\Wendax\\JVMs\\jvm\\JvmOptions"}, {}},
      {"DllPathOf511Characters",
       [] {
         // The longest DllPath the runtime accepts. The options name the runtime jar because
         // writeJvm, unlike ventrel, adds nothing.
         writeJvm("jvm", jvmPathOfLength(511), ("-Djava.class.path=" + hostingJar() + ":" + WX_RUNTIME_JAR).c_str());
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
       },
       {"calls", "Test.Greeter", "greet(\"long\")"}, 0, {"hello long\n= 0\n"}, {}},
      {"DllPathOf512Characters",
       [] {
         // One character more than in the case above, and the value can no longer be read. The
         // padded path would still lead to the library, so the length alone makes the difference.
         writeJvm("jvm", jvmPathOfLength(512), ("-Djava.class.path=" + hostingJar() + ":" + WX_RUNTIME_JAR).c_str());
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
       },
       {"calls", "Test.Greeter", "greet(\"long\")"}, 1,
       {"WendaxModule::findJVMInfo: cannot query SOFTWARE\\Halvex\\Wendax\\JVMs\\jvm\\DllPath"}, {}},
      {"ClsidKeyWithoutBraces",
       [] {
         // Ostrel writes a complete registration first, so the missing braces are the only thing
         // wrong when the lookup fails.
         greeterJvm();
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
         unbraceClsid(kGreeter);
       },
       {"calls", "Test.Greeter", "greet(\"x\")"}, 1,
       {std::string("cannot open SOFTWARE\\Halvex\\Wendax\\CLSIDs\\") + kGreeter}, {}},
      {"PropertiesOfJvmRecordReadWhileRunning",
       [] {
         greeterJvm();
         // The first request has already started the process's only JVM, so this record's options
         // cannot reach a JVM of their own, yet Test.Second must see them as its properties. -Dfoo
         // has no value and reads as an empty line, while Test.Greeter sees "(unset)". -Dbar=a=b
         // is cut at the first equals sign, which leaves "a=b". The class path goes on after a
         // colon because ventrel appended the runtime jar.
         ventrel("second", {"-Djava.class.path=" + hostingJar(), "-Dfoo", "-Dbar=a=b"});
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
         ostrel("Test.Second", kGreeter2, kGreeterClass, "second");
       },
       {"calls", "Test.Greeter", "property(\"foo\")", "--", "Test.Second", "property(\"foo\")", "property(\"bar\")",
        "property(\"java.class.path\")"},
       0, {"(unset)\n= 0\n\na=b\n" + hostingJar() + ":"}, {"second class loader successfully created with classpath=\""}},
      // The record fails to read while the JVM runs: the request is served by the default JVM
      // record, and the failure is only traced.
      {"JvmRecordReadWhileRunningWithoutClassPath",
       [] {
         greeterJvm();
         // Written directly so that the options are exactly -Dfoo=1, the text the trace repeats
         // when it finds no class path in them.
         writeJvm("second", WX_LIBJVM, "-Dfoo=1");
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
         ostrel("Test.Second", kGreeter2, kGreeterClass, "second");
       },
       {"calls", "Test.Greeter", "add(1, 1)", "--", "Test.Second", "add(1, 1)"}, 0, {"2\n= 0\n2\n= 0\n"},
       {"WendaxModule::GetJvmClassPath: cannot find classpath in JVM options: -Dfoo=1"}},
      {"ExitHookEndsWithTheJvmsCode", [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", "Test.Greeter", "exit(3)"}, 3, {}, {std::string(kCaption) + "\nThe Java VM called exit(0x3)!\n"}},
      {"AbortDuringCreationFailsTheCreation",
       [] { greeterJvm("jvm", "-agentpath:/nonexistent/libnoagent.so"); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", "Test.Greeter", "greet(\"x\")", "--", "Test.Greeter", "greet(\"x\")"}, 1,
       {"WendaxModule::CreateJVM: JNI_CreateJavaVM call failed\n= 1\n"}, {"The Java VM called abort()! (see \""},
       [](const ToolRun &r) {
         // The process lived on: the second request ran and failed on its own.
         size_t first = r.out.find("= 1\n");
         EXPECT_NE(r.out.find("= 1\n", first + 1), std::string::npos) << r.out;
         // The JVM's complaint and the workaround message went to the log file the box names.
         std::string log = logText();
         EXPECT_NE(log.find("Could not find agent library /nonexistent/libnoagent.so"), std::string::npos) << log;
         EXPECT_NE(log.find("No workaround for the JVM contiguous heap bug was applied"), std::string::npos) << log;
       }},
      {"HeapWorkaroundTracedAtStartUp",
       [] { greeterJvm("jvm", "-Xmx64m"); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", "Test.Greeter", "property(\"java.class.path\")"}, 0, {hostingJar()},
       {"JVM options, max_free_chunk_base of 0x",
        "no adjustment to the \"-Xmx64m\" JVM option was necessary to workaround JVM contiguous heap bug.\n"}},
      {"OutputGoesToTheLogFile",
       [] { greeterJvm("jvm", "-XX:+PrintCommandLineFlags"); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"calls", "Test.Greeter", "add(1, 2)"}, 0, {"3\n= 0\n"}, {},
       [](const ToolRun &r) {
         // The flags must be in the log file and in neither stream of the child. Looking in all
         // three places tells redirected output from output that was merely copied.
         std::string log = logText();
         EXPECT_NE(log.find(kFlagsOutput), std::string::npos) << "log: " << log;
         EXPECT_EQ(r.out.find(kFlagsOutput), std::string::npos);
         EXPECT_EQ(r.err.find(kFlagsOutput), std::string::npos);
       }},
      {"OutputDroppedWithoutDocumentsFolder",
       [] {
         // The setup runs after SetUp, which has just written Personal, so deleting the value here
         // is what leaves the runtime without a documents folder.
         greeterJvm("jvm", "-XX:+PrintCommandLineFlags");
         ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm");
         wxp::ScopedHKey key;
         ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                 0, KEY_ALL_ACCESS, key.receive()),
                   ERROR_SUCCESS);
         ASSERT_EQ(RegDeleteValueA(key.get(), "Personal"), ERROR_SUCCESS);
       },
       {"calls", "Test.Greeter", "add(1, 2)"}, 0, {"3\n= 0\n"}, {},
       [](const ToolRun &r) {
         // The folder itself still exists and is empty at the start, so a file in it would mean
         // that the output was logged although the registry no longer names the folder.
         for (const auto &entry : fs::directory_iterator(documents())) ADD_FAILURE() << entry.path();
         EXPECT_EQ(r.out.find(kFlagsOutput), std::string::npos);
         EXPECT_EQ(r.err.find(kFlagsOutput), std::string::npos);
       }},
      {"SixteenThreadsOneJvmOneFactory",
       [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); }, {"threads", "Test.Greeter"}, 0,
       {"failed 0 factories 1 jvms 1\n"}, {}},
      {"ConstructorThrowingComException",
       [] { greeterJvm(); ostrel("Test.Throwing", kGreeter, "com.halvex.wendax.hostingtest.ThrowingConstructor", "jvm"); },
       {"calls", "Test.Throwing", "x"}, 1,
       {"cannot get Test.Throwing: HRESULT 0x80004005 from ThrowingConstructor: construction refused"}, {}},
      {"NoParameterlessConstructor",
       [] { greeterJvm(); ostrel("Test.NoDefault", kGreeter, "com.halvex.wendax.hostingtest.NoDefaultConstructor", "jvm"); },
       {"calls", "Test.NoDefault", "x"}, 1,
       {"cannot get Test.NoDefault: HRESULT 0x80020009 from JVM: java.lang.NoSuchMethodError"}, {}},
      {"AggregationRefused", [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); },
       {"aggregate", "Test.Greeter"}, 0, {"IDispatch 0x80040110\nIUnknown 0x80040110\n"}, {}},
      {"CanUnloadNowAfterFactoryAndLockServer",
       [] { greeterJvm(); ostrel("Test.Greeter", kGreeter, kGreeterClass, "jvm"); }, {"unload", "Test.Greeter", "jvm"}, 0,
       {"factory 0x00000000\nheld 0x00000001\nlocked 0x00000001\nreleased 0x00000001\nunpublished 0x00000000\n"}, {}},
  };
}

// GoogleTest finds this through the namespace of Case. Without it a failing case would be
// described by the raw bytes of the structure.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Hosting : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Old logs have to go, or logText would also return what an earlier case's JVM wrote and a
    // check could pass on stale text. Removing a folder that does not exist is not an error.
    fs::remove_all(documents());
    fs::create_directories(documents());
    toolstest::writeSz(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                       "Personal", documents());
  }
};

// Carries one row through: register, run the client as a child process, compare status and texts,
// then call the row's own check. The comparisons are EXPECTs, so one mismatch does not hide the
// others and the row's check still runs.
TEST_P(Hosting, Case) {
  const Case &c = GetParam();
  c.setup();
  // An assertion that failed inside setup left only the lambda or helper it was in. Without this
  // return the client would run against a half-written registry and report misleading errors.
  if (HasFatalFailure()) return;
  toolstest::RunOptions options;
  // Has the runtime write its message boxes to the console, where their caption and text can be
  // matched and no one has to close them.
  options.env = {{"WENDAX_MESSAGEBOX", "console"}};
  ToolRun r = toolstest::run(wxtest::test_bin() + "/wendax_hosting_client", c.args, options);
  EXPECT_EQ(r.status, c.status) << "out:\n" << r.out << "err:\n" << r.err;
  for (const std::string &text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nout:\n" << r.out << "err:\n" << r.err;
  for (const std::string &text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\nerr:\n" << r.err;
  if (c.check) c.check(r);
}

// Names each test after its row instead of its index, so adding or moving rows does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Clients, Hosting, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
