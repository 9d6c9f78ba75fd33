// The operations against the product double without a JVM, so that the sanitizer run covers the
// runner, the status queries and the double's automation library.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client.h"
#include "operations.h"
#include "wx_test.h"

namespace farnholt {
namespace {

constexpr char kKey[] = "SOFTWARE\\Morwen\\Versilo\\CurrentVersion";

void set_value(const char *name, DWORD type, const std::string &data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                           DWORD(data.size() + (type == REG_SZ ? 1 : 0))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HMODULE ovi = LoadLibraryA(VERSILO_OVI);
    ASSERT_NE(ovi, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(ovi, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    state_ = wxtest::scratch_dir() + "/versilo.state";
    set_value("ProductHome", REG_SZ, VERSILO_HOME);
    set_value("InstallConfiguration", REG_BINARY, std::string("\x01\x02", 2));
    set_value("VersiloMajorVersion", REG_SZ, "7");
    set_value("DoubleStateFile", REG_SZ, state_);
    write_state("");
  }
  void TearDown() override {
    discard_client();
    CoUninitialize();
  }

  void write_state(const std::string &extra) {
    std::ofstream(state_, std::ios::trunc) << "elem\t/v/src/a.c\t3\t0\toid-a\n"
                                              "elem\t/v/src/co.c\t1\t1\toid-co\n"
                                              "private\t/v/src/p.txt\n"
                                              "link\t/v/lnk/rel\t../src/co.c\n"
                                              "link\t/v/lnk/loop\tloop\n"
                                              "view\tdev\t/v\t1\t1\tact\tst\n"
                                           << extra;
    std::remove((state_ + ".log").c_str());
  }

  std::vector<std::string> received() {
    std::ifstream in(state_ + ".log", std::ios::binary);
    std::vector<std::string> records;
    std::string record;
    while (std::getline(in, record, '\0')) records.push_back(record);
    return records;
  }

  std::string state_;
};

TEST_F(OperationsTest, ConnectsAndReadsTheInstallation) {
  VersiloClient &c = client();
  EXPECT_TRUE(c.connected);
  EXPECT_EQ(c.product_code, "VSLLT");
  EXPECT_EQ(c.bin_folder, std::string(VERSILO_HOME) + "/bin/");
  EXPECT_EQ(c.separator, "@@");
  EXPECT_EQ(c.last_error_text, "");
}

TEST_F(OperationsTest, ElementStatusFollowsLinks) {
  EXPECT_EQ(element_status("/v/src/a.c"), kStatusCheckedIn);
  EXPECT_EQ(element_status("/v/lnk/rel"), kStatusCheckedOut);
  EXPECT_EQ(element_status("/v/src/p.txt"), kStatusNotElement);
  EXPECT_EQ(element_status("/v/lnk/loop"), kStatusNotElement);
  EXPECT_EQ(element_status("/v/none"), kStatusNone);
}

TEST_F(OperationsTest, BulkStatusListsTheFolderOnce) {
  ASSERT_EQ(start_bulk_status("\"/v/src/a.c\" \"/v/src/co.c\""), 0);
  EXPECT_EQ(received(), std::vector<std::string>{"ls -s \"/v/src\""});
  EXPECT_EQ(bulk_status("/v/src/a.c"), kStatusCheckedIn);
  EXPECT_EQ(bulk_status("\"/v/src/co.c\""), kStatusCheckedOut);
  EXPECT_EQ(bulk_status("/v/src/p.txt"), kStatusNotElement);
  EXPECT_EQ(bulk_status("/v/\"src\"/a.c\""), kStatusCheckedIn);  // every quote goes, wherever it is
  EXPECT_EQ(start_bulk_status("\"/v/src/a.c"), -1);
  EXPECT_EQ(bulk_status("/v/src/a.c"), kStatusNone);
}

TEST_F(OperationsTest, BulkStatusOfAPathLongerThanMostTakesItsQuotesOffToo) {
  const std::string path = "/v/src/" + std::string(600, 'n') + ".c";
  write_state("elem\t" + path + "\t2\t0\toid-long\n");
  ASSERT_EQ(start_bulk_status("\"" + path + "\""), 0);
  EXPECT_EQ(bulk_status(path), kStatusCheckedIn);
  EXPECT_EQ(bulk_status("\"" + path + "\""), kStatusCheckedIn);
  EXPECT_EQ(bulk_status("\"" + path.substr(1) + "\""), kStatusNone);
}

TEST_F(OperationsTest, RefusedCommandTakesTheErrorDescription) {
  write_state("fail\t80004005\tthe repository is locked\n");
  Outcome out = check_out("/v/src/a.c", true);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.output, "the repository is locked\n");
  EXPECT_EQ(client().last_error_text, "the repository is locked\nCheckOut failed! OVI Low Level Command Error:\r\n"
                                      "co -reserved -nc -ptime \"/v/src/a.c\"");
}

TEST_F(OperationsTest, ActionsChangeTheState) {
  EXPECT_EQ(check_in("/v/src/co.c").status, 0);
  EXPECT_EQ(element_status("/v/src/co.c"), kStatusCheckedIn);
  Outcome moved = move("/v/src/a.c", "/v/src/b c.c");
  EXPECT_EQ(moved.status, 0);
  EXPECT_EQ(moved.output, "Moved \"/v/src/a.c\" to \"/v/src/b c.c\".\r\n");
  EXPECT_EQ(element_status("/v/src/b c.c"), kStatusCheckedIn);
}

TEST_F(OperationsTest, ViewInformation) {
  EXPECT_EQ(view_info("/v/src/a.c"), " Tag: dev \n View attributes:  snapshot  orbitview  \n");
  EXPECT_EQ(view_info("/w/a.c"), "Not in a Versilo View \n");
}

TEST_F(OperationsTest, VerifyDiffRunsTheTool) {
  write_state("changed\t/v/src/co.c\n");
  EXPECT_EQ(verify_diff("/v/src/co.c"), 1);
  EXPECT_EQ(verify_diff("/v/src/a.c"), 0);
  EXPECT_EQ(received(), (std::vector<std::string>{"versictl\x1f" "diff\x1f-pred\x1f/v/src/co.c",
                                                  "versictl\x1f" "diff\x1f-pred\x1f/v/src/a.c"}));
}

}  // namespace
}  // namespace farnholt
