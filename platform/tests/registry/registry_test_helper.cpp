// Helper process of the registry tests.
//   registry_test_helper write KEY PREFIX COUNT   sets COUNT DWORD values PREFIX0.. in HKLM\KEY
//   registry_test_helper forever KEY              sets values v0, v1, ... until killed, printing
//                                                 each index after its call returned
//   registry_test_helper read KEY                 reads the values seed0 to seed99 of HKLM\KEY, over
//                                                 and over, until killed
//   registry_test_helper probe                    creates HKLM\SOFTWARE\Probe (store location tests)
//   registry_test_helper delete KEY               deletes HKLM\KEY and its subkeys
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"
#include "winreg.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  HKEY key = nullptr;
  if (cmd == "probe") {
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return 1;
    return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 1;
  }
  if (cmd == "delete" && argc == 3) return RegDeleteTreeA(HKEY_LOCAL_MACHINE, argv[2]) == ERROR_SUCCESS ? 0 : 1;
  if (argc < 3 || RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr) != ERROR_SUCCESS)
    return 1;
  if (cmd == "write" && argc == 5) {
    const int count = atoi(argv[4]);
    for (DWORD i = 0; i < static_cast<DWORD>(count); ++i) {
      const std::string name = std::string(argv[3]) + std::to_string(i);
      if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&i), 4) != ERROR_SUCCESS)
        return 1;
    }
    return 0;
  }
  if (cmd == "read") {
    char data[256];
    for (DWORD i = 0;; ++i) {
      const std::string name = "seed" + std::to_string(i % 100);
      DWORD cb = sizeof data;
      if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(data), &cb) != ERROR_SUCCESS)
        return 1;
    }
  }
  if (cmd == "forever") {
    for (DWORD i = 0;; ++i) {
      const std::string name = "v" + std::to_string(i);
      const std::string data(200, static_cast<char>('a' + i % 26));
      if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                         static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS)
        return 1;
      printf("%u\n", i);
      fflush(stdout);
    }
  }
  return 2;
}
