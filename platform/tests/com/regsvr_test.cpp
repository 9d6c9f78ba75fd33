// wendax-regsvr on the test server: registration, removal, silence and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "com_test_util.h"
#include "wx_test.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Outcome regsvr(const std::string &args) {
  std::string out = wxtest::scratch_dir() + "/regsvr.out", err = wxtest::scratch_dir() + "/regsvr.err";
  std::string cmd = std::string("'") + WXCOM_REGSVR + "' " + args + " >'" + out + "' 2>'" + err + "'";
  int rc = std::system(cmd.c_str());
  return Outcome{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

bool thing_registered() {
  CLSID clsid;
  return CLSIDFromProgID(u"WxTest.Thing.1", &clsid) == S_OK;
}

TEST(Regsvr, RegistersAndUnregistersTheTestServer) {
  const std::string server = WXCOM_TEST_SERVER;
  Outcome r = regsvr("'" + server + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wendax-regsvr\nDllRegisterServer in " + server + " succeeded.\n");
  EXPECT_TRUE(thing_registered());

  r = regsvr("/u /s '" + server + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "") << "silent";
  EXPECT_FALSE(thing_registered());

  r = regsvr("-U '" + server + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DllUnregisterServer in " + server + " succeeded."), std::string::npos) << r.out;
}

TEST(Regsvr, FailuresExitWithOneAndTheHresult) {
  struct Case {
    std::string args;
    std::string message;  // part of the error text
  };
  const std::string unresolved = wxtest::test_bin() + "/libwxmod_unresolved.so";
  const Case cases[] = {
      // The loader's own reason comes before the code.
      {"'" + unresolved + "'", "failed.\nThe loader reported: " + unresolved + ": undefined symbol: "},
      {std::string("'") + WXCOM_TEST_NOEXPORT + "'", "entry point DllRegisterServer was not found.\nReturn code was: 0x8007007F"},
      {"/nonexistent/libnothing.so", "LoadLibrary(\"/nonexistent/libnothing.so\") failed.\nReturn code was: 0x8007007E"},
      {"", "No library given."},
      {"/x lib.so", "Unrecognized option: /x"},
  };
  for (const Case &c : cases) {
    Outcome r = regsvr(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << " gave: " << r.err;
    r = regsvr("/s " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out + r.err, "") << c.args;
  }
}

}  // namespace
