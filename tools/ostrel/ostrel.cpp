// Ostrel: registers Java classes as COM classes served by the runtime library of its folder,
// removes such registrations and lists them.
#include <wxp/guid_util.h>
#include <wxtools/listingForm.h>
#include <wxtools/regUtil.h>
#include <wxtools/toolUtil.h>

namespace wxtools {
namespace {

constexpr std::u16string_view kTitle = u"Register Java Class";
constexpr std::u16string_view kClsidsKey = u"SOFTWARE\\Halvex\\Wendax\\CLSIDs";
constexpr std::u16string_view kMissing = u"?? missing ??";

const Text &usage() {
  static const Text text = joinLines({
      u"Usage:\tOstrel /?",
      u"\tOstrel [/s] progid clsid javaclassname jvmid [serverid]",
      u"\tOstrel /u [/s] progid",
      u"\tOstrel /l",
      u"",
      u"    /?            \tprint out this help",
      u"    /s            \tsilent mode",
      u"    /u            \tunregister the specified class",
      u"    /l            \tlist all registered classes",
      u"    progid        \tProgID",
      u"    clsid         \tCLSID",
      u"    javaclassname \tJava class name",
      u"    jvmid         \tjvm identifier",
      u"    serverid      \toptional server identifier",
      u"",
      u"Examples:",
      u"",
      u"    Ostrel MyServer.CoolService {3F2A8C61-7B4D-4E19-A5C2-9D0E6B1F4A73}",
      u"        com.halvex.myserver.CoolService MyJVM",
      u"    Ostrel ServerA.NeatService {B8D41E07-2C93-4F6A-8E5B-71A0C3D9F2E4}",
      u"        com.halvex.serverA.NeatService MyJVM ServerA",
  });
  return text;
}

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A CLSID in registry form: {8-4-4-4-12 hexadecimal digits}.
bool isBracedGuid(std::u16string_view s) {
  GUID unused;
  return wxp::parse_guid(s, unused, true);
}

// The ProgID rules of Windows: at most 39 characters, letters, digits and periods, not
// starting with a digit.
bool isValidProgId(std::u16string_view s) {
  if (s.empty() || s.size() > 39 || isDigit(s.front())) return false;
  for (char16_t c : s)
    if (!isLetter(c) && !isDigit(c) && c != u'.') return false;
  return true;
}

// Names that are keys of the class root in their own right: a ProgID of that name would write
// into them (and its removal would stop half-way); "." and ".." are no key names at all.
bool isReservedClassRootName(std::u16string_view s) {
  static constexpr std::u16string_view kReserved[] = {u"CLSID", u"Interface", u"TypeLib", u"AppID",
                                                      u"Component Categories", u"MIME", u"*"};
  if (s.find_first_not_of(u'.') == std::u16string_view::npos) return true;  // only periods
  for (std::u16string_view r : kReserved) {
    if (r.size() != s.size()) continue;
    bool same = true;
    for (size_t i = 0; i < r.size() && same; ++i) same = (r[i] | 0x20) == (s[i] | 0x20);
    if (same) return true;
  }
  return false;
}

bool refusedProgId(const Text &progid) {
  if (!isValidProgId(progid)) {
    showWarning(u"Invalid progid " + Text(kQuote) + progid + Text(kQuote) +
                u": a ProgID has at most 39 letters, digits and periods and does not start with a digit");
    return true;
  }
  if (isReservedClassRootName(progid)) {
    showWarning(u"Invalid progid " + Text(kQuote) + progid + Text(kQuote) +
                u": the name is a reserved key of HKEY_CLASSES_ROOT");
    return true;
  }
  return false;
}

LONG registerClass(const Text &progid, const Text &clsid, const Text &javaClassName, const Text &jvmid,
                   const Text &serverid, const Text &serverFile) {
  // Both become key names: refuse before anything is written.
  if (!isBracedGuid(clsid)) {
    showWarning(u"Invalid clsid " + Text(kQuote) + clsid + Text(kQuote) + u": a CLSID must be a GUID in braces");
    return 1;
  }
  if (refusedProgId(progid)) return 1;

  LONG st;
  {
    wxp::ScopedHKey entry;
    if ((st = createKey(HKEY_LOCAL_MACHINE, Text(kClsidsKey) + u"\\" + clsid, entry)))
      return fail(u"Can't create Wendax CLSID registry settings: ", st);
    if ((st = setRegValue(entry.get(), u"ProgId", REG_SZ, progid)))
      return fail(u"Can't set ProgId registry value: ", st);
    if ((st = setRegValue(entry.get(), u"JavaClassName", REG_SZ, javaClassName)))
      return fail(u"Can't set JavaClassName registry value: ", st);
    if ((st = setRegValue(entry.get(), u"JvmId", REG_SZ, jvmid))) return fail(u"Can't set JvmId registry value: ", st);
    if (!serverid.empty() && (st = setRegValue(entry.get(), u"ServerId", REG_SZ, serverid)))
      return fail(u"Can't set ServerId registry value: ", st);
  }
  {
    wxp::ScopedHKey clsidKey;
    if ((st = createKey(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid, clsidKey)))
      return fail(u"Can't create CLSID registry settings: ", st);
    if ((st = setRegDefault(clsidKey.get(), u"InprocServer32", REG_SZ, serverFile)))
      return fail(u"Can't set InprocServer32 registry value: ", st);
    if ((st = setRegDefault(clsidKey.get(), u"ProgId", REG_SZ, progid)))
      return fail(u"Can't set ProgId registry value: ", st);
    wxp::ScopedHKey inproc;
    if ((st = openKey(clsidKey.get(), u"InprocServer32", KEY_ALL_ACCESS, inproc)))
      return fail(u"Can't open InprocServer32 registry setting: ", st);
    clsidKey.reset();
    if ((st = setRegValue(inproc.get(), u"ThreadingModel", REG_SZ, u"both")))
      return fail(u"Can't set ThreadingModel registry value: ", st);
  }
  {
    wxp::ScopedHKey progKey;
    if ((st = createKey(HKEY_CLASSES_ROOT, progid, progKey)))
      return fail(u"Can't create " + progid + u" registry settings: ", st);
    if ((st = setRegDefault(progKey.get(), u"CLSID", REG_SZ, clsid)))
      return fail(u"Can't set " + progid + u"\\CLSID registry value: ", st);
    if ((st = setRegDefault(progKey.get(), u"CurVer", REG_SZ, progid + u".1")))
      return fail(u"Can't set " + progid + u"\\CurVer registry value: ", st);
  }
  {
    wxp::ScopedHKey versionKey;
    if ((st = createKey(HKEY_CLASSES_ROOT, progid + u".1", versionKey)))
      return fail(u"Can't create " + progid + u".1 registry settings: ", st);
    if ((st = setRegDefault(versionKey.get(), u"CLSID", REG_SZ, clsid)))
      return fail(u"Can't set " + progid + u".1\\CLSID registry value: ", st);
  }
  Text text = joinLines({u"Java class successfully registered.", u"    ProgId:     \t" + progid,
                         u"    CLSID:      \t" + clsid, u"    Java class: \t" + javaClassName,
                         u"    JVM ID:     \t" + jvmid});
  if (!serverid.empty()) text += Text(kCrLf) + u"    ServerId:   \t" + serverid;
  showInformation(text);
  return 0;
}

LONG unregisterClass(const Text &progid) {
  if (refusedProgId(progid)) return 1;
  const Text q(kQuote);
  LONG st;
  Text clsid;
  bool found = false;
  {
    wxp::ScopedHKey clsids;
    if ((st = openKey(HKEY_LOCAL_MACHINE, kClsidsKey, KEY_ALL_ACCESS, clsids))) {
      showWarning(u"Class " + q + progid + q + u" isn't registered");
      return st;
    }
    for (DWORD index = 0;; ++index) {
      Text name;
      st = enumKey(clsids.get(), index, name);
      if (st == ERROR_NO_MORE_ITEMS) break;
      if (st) return fail(u"Can't enumerate CLSIDs: ", st);
      Text stored;
      {
        wxp::ScopedHKey entry;
        if ((st = openKey(clsids.get(), name, KEY_READ, entry)))
          return fail(u"Can't open " + q + name + q + u" key: ", st);
        if ((st = queryRegValue(entry.get(), u"ProgId", stored)))
          return fail(u"Can't get ProgId registry value: ", st);
      }
      if (stored != progid) continue;
      if ((st = deleteKey(clsids.get(), name))) return fail(u"Can't delete " + q + name + q + u" key: ", st);
      clsid = name;
      found = true;
      break;
    }
  }
  if (!found) {
    showWarning(u"Class " + q + progid + q + u" isn't registered.");
    return 1;
  }
  struct Step {
    Text key;
    Text message;
  };
  const Step steps[] = {
      {u"CLSID\\" + clsid + u"\\InprocServer32", u"Can't delete CLSID\\" + clsid + u"\\InprocServer32 key: "},
      {u"CLSID\\" + clsid + u"\\ProgId", u"Can't delete CLSID\\" + clsid + u"\\ProgId key: "},
      {u"CLSID\\" + clsid, u"Can't delete CLSID\\" + clsid + u" key: "},
      {progid + u"\\CLSID", u"Can't delete " + progid + u"\\CLSID key: "},
      {progid + u"\\CurVer", u"Can't delete " + progid + u"\\CurVer key: "},
      {progid, u"Can't delete " + progid + u" key: "},
      {progid + u".1\\CLSID", u"Can't delete " + progid + u".1\\CLSID key: "},
      {progid + u".1", u"Can't delete " + progid + u".1 key: "},
  };
  for (const Step &step : steps)
    if ((st = deleteKey(HKEY_CLASSES_ROOT, step.key))) return fail(step.message, st);
  showInformation(u"Class " + q + progid + q + u" successfully unregistered.");
  return 0;
}

LONG listClasses() {
  wxp::ScopedHKey clsids;
  if (openKey(HKEY_LOCAL_MACHINE, kClsidsKey, KEY_READ, clsids)) {
    showInformation(u"No Java classes registered");
    return 0;
  }
  Text listing;
  const LONG st = forEachSubkey(clsids.get(), u"CLSIDs", [&](const Text &name, HKEY entry) {
    const Text progid = valueOr(entry, u"ProgId", kMissing);
    const Text javaClassName = valueOr(entry, u"JavaClassName", kMissing);
    const Text jvmid = valueOr(entry, u"JvmId", kMissing);
    const Text serverid = valueOr(entry, u"ServerId", u"");
    Text serverFile;
    if (queryRegDefault(HKEY_CLASSES_ROOT, u"CLSID\\" + name + u"\\InprocServer32", serverFile) != ERROR_SUCCESS)
      serverFile = Text(kMissing);
    if (!listing.empty()) listing += kCrLf;
    listing += joinLines({progid + u":", u"    CLSID:          \t" + name, u"    Java class:     \t" + javaClassName,
                          u"    JVMID:          \t" + jvmid});
    if (!serverid.empty()) listing += Text(kCrLf) + u"    ServerId:       \t" + serverid;
    listing += Text(kCrLf) + u"    InprocServer32: \t" + serverFile;
  });
  if (st) return st;
  clsids.reset();
  if (listing.empty()) {
    showInformation(u"No java classes registered");
    return 0;
  }
  initListing(u"Registered Java Classes", listing);
  return 0;
}

LONG dispatch(ArgumentArray &args) {
  ToolAction action{};
  const LONG st = scanActionOptions(args, usage(), action);
  if (st >= 0) return st;
  const size_t count = args.size() - 1;
  if (action == ToolAction::registerEntry) {
    if (count == 4 || count == 5) {
      const Text serverid = count == 5 ? args[5] : Text();
      const Text serverFile = parentFolderName(toolState().modulePath) + u"/libWendaxRT.so";
      return registerClass(args[1], args[2], args[3], args[4], serverid, serverFile);
    }
  } else if (action == ToolAction::unregisterEntry) {
    if (count == 1) return unregisterClass(args[1]);
  } else if (count == 0) {
    return listClasses();
  }
  showWarning(usage());
  return 1;
}

}  // namespace
}  // namespace wxtools

int main(int argc, char **argv) { wxtools::runTool(wxtools::kTitle, argc, argv, wxtools::dispatch); }
