// COM clients of the Java implementation of the artifact model (examples/quarn-server): the test
// registers the bridge, the model's type library, the artifact server, a JVM running with
// -Xcheck:jni and the session class in its private registry, then runs the client program in a
// process of its own per scenario (a process holds one JVM for life) and compares its lines. The
// JVM's output, -Xcheck:jni warnings included, goes to the log file, which must hold no warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"
#include "windows.h"
#include "wx_test.h"

namespace {

namespace fs = std::filesystem;
using toolstest::ToolRun;

// Scratch folder that SetUp registers as the user's Personal folder. logText reads every file in
// it, so nothing but the logs of the current scenario may be put here.
std::string documents() { return wxtest::scratch_dir() + "/documents"; }

// A failed ASSERT_EQ leaves this helper alone, not its caller, so SetUp goes on to the next
// registration after a failure. The failure is still recorded as fatal, with the tool's output in
// the message.
void mustRun(const std::string &program, const std::vector<std::string> &args) {
  ToolRun r = toolstest::run(program, args);
  ASSERT_EQ(r.status, 0) << program << "\n" << r.out << r.err;
}

// Joins the contents of all files in the folder, in whatever order the directory yields them. That
// is enough for the substring searches made on the result; an empty folder gives an empty string.
std::string logText() {
  std::string log;
  for (const auto &entry : fs::directory_iterator(documents())) {
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    log += ss.str();
  }
  return log;
}

// One scenario. The name does double duty: it is the client's sole argument, which selects what it
// runs, and the suffix of the test's name.
struct Case {
  const char *name;
  // Exit status the client process must end with.
  int status;
  std::vector<std::string> lines;  // lines the client's output must hold, in this order
};

// Texts are matched as substrings, so an entry also matches a longer line that begins with it. The
// entry of "every" ends in a newline for that reason: without it, "Java 212" would also be found
// in "Java 2120".
std::vector<Case> cases() {
  return {
      {"typed", 0,
       {"ISession.IsLoggingEnabled = 1", "ISession.WriteStringToLog = ok", "ISession.HibernateAll = ok",
        "IAdapterCollection.getCount = 1", "IAdapterCollection.getFindFirstIndex = 0",
        "IAdapterCollection.getFindNextIndex = -1", "IAdapter.getName = files", "IAdapter.getVersionString = 1.0",
        "IArtifactType.getName = Document", "IArtifactType.getKey = doc", "IArtifactType.getClassID = 1",
        "IArtifactType.IsAbstractType = 0", "IArtifactType.SupportsHotSpotMap = 1",
        "IArtifactType.IsDerivedFrom(Item) = 1", "IArtifactType.IsDerivedFrom(null) = 0",
        "IArtifactPropertyType.getDataType = 8", "IArtifactPropertyType.getMaxSize = 80", "IArtifact.getName = readme",
        "IArtifact.getDescription = Read this first", "IArtifact.GetDefaultArtifactID = readme",
        "IArtifact.GetPropertyValue(Title) = Read me", "IArtifact.GetPropertyValue_ID(1, 2) = 120",
        "IArtifactGraphicsFormatType.getFormat = image/png", "IArtifact.RenderToFileEx = readme.png",
        "IArtifact.RenderToFile = 0x80004001 Quarn.JavaServer: rendering to files is not supported",
        "IRelationshipType.getName = Contains", "IRelationshipType.getRelationshipID = 10",
        "IArtifactFilter.GetFilterString = not", "IArtifactFilter.getLogicalOp = 2",
        "IArtifact.GetRelatedArtifacts(filter).getCount = 1", "IArtifact.GetRelatedArtifacts_ID.getCount = 2",
        "IArtifactIterator = readme notes ", "IArtifactCollection.getEnumeration = readme notes ",
        "IArtifactFilter.AddComparison = 120", "IArtifactFilter.ArtifactApplies(readme) = 1",
        "IArtifactFilter.ArtifactApplies(notes) = 0", "IHotSpotMap.getRightMargin = 3", "IHotSpotPoint.getYPosition = 40",
        "IArtifactLocator.IsResolved = 1", "IArtifactArgument.setValue/getValue = 7", "IArtifactPersist.CanRefresh = 1",
        "IArtifactGUI.Show = 0x80004001 Quarn.JavaServer: this repository has no windows"}},
      {"edges", 0,
       {"null BSTR output = 0x80070057", "null interface output = 0x80070057", "null String = 0x00000000 null BSTR",
        "null interface = 0x00000000 null pointer",
        "ComException = 0x80070057 Quarn.JavaServer: no artifact \"missing\"",
        "int output after a throw = 0x80070057 0",
        "other Java exception = 0x80020009 JVM: java.lang.NullPointerException", "IUnknown twice = same",
        "QueryInterface implemented = 0x00000000 CanUnload 0", "QueryInterface not implemented = 0x80004002"}},
      {"roundtrips", 0, {"Java object back to Java = 0x00000000 readme", "COM object into Java = 0x00000000 through the stubs"}},
      {"latebound", 0,
       {"IsLoggingEnabled = 1", "getName = readme", "getType = object", "CreateLocator = object", "LocateArtifact = object",
        "WriteStringToLog = empty", "HibernateAll = empty", "GetPropertyValue = Read me", "GetPropertyValue_ID = 120",
        "IsDerivedFrom = 1", "getEnumeration = unknown", "getDataType = 8",
        "LocateArtifact = 0x80020009 0x80070057 no artifact \"late\""}},
      {"threads", 0, {"threads 8 calls 4000 failed 0 wrong 0"}},
      {"every", 0, {"interfaces 34 methods 212 reached Java 212\n"}},
  };
}

// googletest finds this overload by argument-dependent lookup and prints the scenario's name
// instead of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class QuarnServer : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // googletest runs SetUp before each scenario. Emptying the folder first keeps a warning logged
    // by one scenario from failing the next.
    fs::remove_all(documents());
    fs::create_directories(documents());
    toolstest::writeSz(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                       "Personal", documents());
    const std::string bin = wxtest::dist_bin();
    mustRun(bin + "/wendax-regsvr", {"/s", bin + "/libQuarn_COMBridge.so"});
    mustRun(bin + "/wendax-regsvr", {"/s", wxtest::test_bin() + "/libWendaxArtifactServer.so"});
    mustRun(toolstest::tavrel(), {"/s", bin + "/../share/Quarn_COM.tlb"});
    // Registers the JVM under the name "quarn-jvm". The class path joins two jars with a colon:
    // the example server and the bridge's own Java classes.
    mustRun(toolstest::ventrel(), {"/s", "quarn-jvm", WX_LIBJVM,
                                   "-Djava.class.path=" + bin + "/../share/examples/quarn-server.jar:" + bin +
                                       "/../lib/Quarn_COMBridge.jar",
                                   "-Xcheck:jni"});
    // The last argument must be the name under which the JVM was registered just above; it ties
    // the session class to that JVM.
    mustRun(toolstest::ostrel(), {"/s", "Quarn.JavaSession", "{6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F10}",
                                  "com.halvex.wendax.examples.quarn.QuarnSession", "quarn-jvm"});
  }
};

TEST_P(QuarnServer, Client) {
  const Case &c = GetParam();
  if (HasFatalFailure()) return;
  toolstest::RunOptions options;
  options.env = {{"WENDAX_MESSAGEBOX", "console"}};
  ToolRun r = toolstest::run(wxtest::test_bin() + "/quarn_server_client", {c.name}, options);
  EXPECT_EQ(r.status, c.status) << "out:\n" << r.out << "err:\n" << r.err;
  // Where the next search starts. A match moves it past the matched text, which enforces the
  // order: a 15-character text found at 100 sets it to 115. A text that is not found leaves it in
  // place, so the remaining texts are still checked and one run reports all that are absent.
  size_t at = 0;
  for (const std::string &text : c.lines) {
    size_t found = r.out.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << "\nout:\n" << r.out << "err:\n" << r.err;
    if (found != std::string::npos) at = found + text.size();
  }
  // Read once the client has ended, so the log covers the whole life of its JVM. -Xcheck:jni marks
  // its findings with WARNING or FATAL ERROR.
  const std::string log = logText();
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
  EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
}

// The generator turns the scenario names into test names such as
// Scenarios/QuarnServer.Client/typed. googletest requires them to be unique and made of letters,
// digits and underscores, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Scenarios, QuarnServer, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
