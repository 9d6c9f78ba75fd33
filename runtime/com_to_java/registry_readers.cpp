// The registry readers: the records of classes, JVMs and servers under
// HKEY_LOCAL_MACHINE\SOFTWARE\Halvex\Wendax, read on first use and kept in the module's tables.
#include <vector>

#include "../java_to_com/service_impl.h"
#include "module.h"
#include "wxp/scoped_hkey.h"

namespace wendax {

namespace {

constexpr char16_t kClsidsKey[] = u"SOFTWARE\\Halvex\\Wendax\\CLSIDs";
constexpr char16_t kJvmsKey[] = u"SOFTWARE\\Halvex\\Wendax\\JVMs";
constexpr char16_t kServersKey[] = u"SOFTWARE\\Halvex\\Wendax\\Servers";
// The fixed buffers of JavaClassName, JvmId, ServerId and DllPath: 1,024 bytes.
constexpr DWORD kFixedBufferUnits = 512;

// Opens `parent`\`sub` for reading.
bool openKey(HKEY parent, const char16_t *sub, wxp::ScopedHKey &out) {
  return RegOpenKeyExW(parent, sub, 0, KEY_READ, out.receive()) == ERROR_SUCCESS;
}

std::u16string unitsOf(const std::vector<char16_t> &buf, DWORD bytes) {
  size_t n = bytes / sizeof(char16_t);
  if (n > buf.size()) n = buf.size();
  std::u16string s(buf.data(), n);
  if (size_t nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
  return s;
}

// A REG_SZ value read into the fixed buffer; false when it is missing, of another type or longer.
bool readFixed(HKEY key, const char16_t *name, std::u16string &out) {
  std::vector<char16_t> buf(kFixedBufferUnits, u'\0');
  DWORD type = 0, bytes = kFixedBufferUnits * sizeof(char16_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  out = unitsOf(buf, bytes);
  return true;
}

// A REG_SZ value of any length, read after asking for its size. `needData`: the value must hold
// at least one unit (the terminator of an empty string counts).
bool readSized(HKEY key, const char16_t *name, bool needData, std::u16string &out) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return false;
  std::vector<char16_t> buf(bytes / sizeof(char16_t) + 1, u'\0');
  DWORD got = bytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &got) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  if (needData && got < sizeof(char16_t)) return false;
  out = unitsOf(buf, got);
  return true;
}

std::u16string clsidText(REFCLSID clsid) {
  char16_t text[CHARS_IN_GUID] = {};
  StringFromGUID2(clsid, text, CHARS_IN_GUID);
  return text;
}

}  // namespace

bool ClsidBytesLess::operator()(const CLSID &a, const CLSID &b) const { return memcmp(&a, &b, sizeof(CLSID)) < 0; }

HRESULT WendaxModule::FindCLSIDInfo(REFCLSID clsid, ClsidRecord **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  lock();
  auto hit = classes_.find(clsid);
  ClsidRecord *found = hit != classes_.end() ? hit->second.get() : nullptr;
  unlock();
  if (found) {
    *out = found;
    return S_OK;
  }

  const std::u16string base(kClsidsKey);
  wxp::ScopedHKey parent, key;
  if (!openKey(HKEY_LOCAL_MACHINE, kClsidsKey, parent)) return moduleErrorReport(u"cannot open " + base);
  const std::u16string text = clsidText(clsid);
  if (!openKey(parent.get(), text.c_str(), key)) return moduleErrorReport(u"cannot open " + base + u"\\" + text);
  parent.reset();
  auto record = std::make_unique<ClsidRecord>();
  if (!readFixed(key.get(), u"JavaClassName", record->javaClassName))
    return moduleErrorReport(u"cannot query " + base + u"\\" + text + u"\\JavaClassName");
  if (!readFixed(key.get(), u"JvmId", record->jvmId))
    return moduleErrorReport(u"cannot query " + base + u"\\" + text + u"\\JvmId");
  if (!readFixed(key.get(), u"ServerId", record->serverId)) record->serverId.clear();
  key.reset();
  for (char16_t &c : record->javaClassName)
    if (c == u'.') c = u'/';

  lock();
  auto &slot = classes_[clsid];
  if (!slot) slot = std::move(record);  // another thread may have read it meanwhile
  *out = slot.get();
  unlock();
  return S_OK;
}

HRESULT WendaxModule::findJVMInfo(const std::u16string &jvmId, JvmRecord **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::u16string prefix = u"WendaxModule::findJVMInfo: ";
  Lock held(*this);

  if (auto hit = jvms_.find(jvmId); hit != jvms_.end()) {
    *out = hit->second.get();
    return S_OK;
  }
  const std::u16string base(kJvmsKey);
  wxp::ScopedHKey parent, key;
  if (!openKey(HKEY_LOCAL_MACHINE, kJvmsKey, parent)) return moduleErrorReport(prefix + u"cannot open " + base);
  if (!openKey(parent.get(), jvmId.c_str(), key))
    return moduleErrorReport(prefix + u"cannot open " + base + u"\\" + jvmId);
  parent.reset();
  auto record = std::make_unique<JvmRecord>();
  record->id = jvmId;
  if (!readFixed(key.get(), u"DllPath", record->dllPath) || record->dllPath.empty())
    return moduleErrorReport(prefix + u"cannot query " + base + u"\\" + jvmId + u"\\DllPath");
  if (!readSized(key.get(), u"JvmOptions", true, record->jvmOptions))
    return moduleErrorReport(prefix + u"cannot query " + base + u"\\" + jvmId + u"\\JvmOptions");
  key.reset();

  JvmRecord *inserted = (jvms_[jvmId] = std::move(record)).get();
  if (javaVM()) {
    // Read while the JVM runs: the record gets its class loader and its system properties now.
    // A record whose set-up failed is removed, so that the next request reads it again.
    JNIEnv *env = GetThreadEnv();
    HRESULT hr = CreateJvmClassLoader(env, inserted);
    if (SUCCEEDED(hr)) hr = SetJvmProperties(env, inserted);
    if (FAILED(hr)) {
      inserted->classLoader.reset(env);
      jvms_.erase(jvmId);
      return hr;
    }
  }
  if (!defaultJvm_) defaultJvm_ = inserted;
  *out = inserted;
  return S_OK;
}

HRESULT WendaxModule::FindServerInfo(JNIEnv *env, jobject parentLoader, const std::u16string &serverId,
                                     ServerRecord **out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::u16string prefix = u"WendaxModule::FindServerInfo: ";
  // The whole look-up, loader creation included, runs under the module lock: a record without a
  // loader then always means a cycle of imports on this very thread.
  Lock held(*this);

  if (auto hit = servers_.find(serverId); hit != servers_.end()) {
    if (!hit->second->classLoader) return moduleErrorReport(prefix + u"cyclic server imports");
    *out = hit->second.get();
    return S_OK;
  }
  const std::u16string base(kServersKey);
  wxp::ScopedHKey parent, key;
  if (!openKey(HKEY_LOCAL_MACHINE, kServersKey, parent)) return moduleErrorReport(prefix + u"cannot open " + base);
  if (!openKey(parent.get(), serverId.c_str(), key))
    return moduleErrorReport(prefix + u"cannot open " + base + u"\\" + serverId);
  parent.reset();
  auto record = std::make_unique<ServerRecord>();
  record->id = serverId;
  if (!readSized(key.get(), u"Classpath", true, record->classpath))
    return moduleErrorReport(prefix + u"cannot query " + base + u"\\" + serverId + u"\\Classpath");
  if (!readSized(key.get(), u"Imports", false, record->imports))
    return moduleErrorReport(prefix + u"cannot query " + base + u"\\" + serverId + u"\\Imports");
  key.reset();

  ServerRecord *inserted = (servers_[serverId] = std::move(record)).get();
  HRESULT hr = CreateServerClassLoader(env, parentLoader, inserted);
  if (FAILED(hr)) {
    // A failed server is forgotten: the next request tries again instead of reading a cycle.
    inserted->classLoader.reset(env);
    servers_.erase(serverId);
    return hr;
  }
  *out = inserted;
  return S_OK;
}

}  // namespace wendax
