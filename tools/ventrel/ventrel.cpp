// Ventrel: registers Java virtual machines with their options, removes them and lists them.
#include <wxtools/listingForm.h>
#include <wxtools/regUtil.h>
#include <wxtools/toolUtil.h>

namespace wxtools {
namespace {

constexpr std::u16string_view kTitle = u"Register Java VM";
constexpr std::u16string_view kJvmsKey = u"SOFTWARE\\Halvex\\Wendax\\JVMs";
// Stands in for a DllPath or JvmOptions value in the listing, so that an incomplete entry still
// shows up.
constexpr std::u16string_view kMissing = u"?? missing ??";
constexpr std::u16string_view kClassPathPrefix = u"-Djava.class.path=";

// Built once, on the first call; later calls return a reference to the same text.
const Text &usage() {
  static const Text text = joinLines({
      u"Usage:\tVentrel /?",
      u"\tVentrel [/s] jvmid jvmdllpath jvmoptions ...",
      u"\tVentrel /u [/s] jvmid",
      u"\tVentrel /l",
      u"",
      u"    /?            \tprint out this help",
      u"    /s            \tsilent mode",
      u"    /u            \tunregister the specified JVM",
      u"    /l            \tlist all registered JVMs",
      u"    jvmid         \tJVM identifier",
      u"    jvmdllpath    \tpath of jvm.dll",
      u"    jvmoptions    \toptions to use when JVM is created",
      u"",
      u"Example:",
      u"",
      u"    Ventrel MyJVM C:\\jdk1.3\\jre\\bin\\hotspot\\jvm.dll",
      u"        -Djava.class.path=C:\\MyServer\\MyServer.jar;C:\\Wendax\\lib\\WendaxRT.jar",
  });
  return text;
}

// The jvmid becomes a key name below JVMs: an empty one or one with a backslash would name
// another key.
bool refusedJvmId(const Text &jvmid) {
  if (!jvmid.empty() && jvmid.find(u'\\') == Text::npos) return false;
  // The warning is shown here, so a caller that gets true only has to return its failure status.
  showWarning(u"Invalid jvmid " + Text(kQuote) + jvmid + Text(kQuote) +
              u": a JVM identifier must not be empty or contain a backslash");
  return true;
}

// The runtime jar of this installation: lib/WendaxRT.jar below the parent of the tool's folder.
Text runtimeJar() {
  const Text root = parentFolderName(parentFolderName(toolState().modulePath));
  return root + u"/lib/WendaxRT.jar";
}

// Joins the options into the single line stored as JvmOptions and insists on a class path that
// includes the runtime jar. Index 0 is skipped, and dispatch must already have dropped the jvmid
// and the DLL path, or they would be taken for options. The options parameter is assigned only on
// success.
bool buildOptions(ArgumentArray &args, Text &options) {
  Text text;
  bool classPathSeen = false, runtimeJarSeen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    // Works on a copy because the jar may be appended below; args keeps its original text.
    Text arg = args[i];
    // The options are stored as one line: a line break inside an option would end it.
    if (arg.find_first_of(u"\r\n") != Text::npos) {
      showWarning(u"Invalid JVM option " + Text(kQuote) + arg + Text(kQuote) + u": an option must not contain a line break");
      return false;
    }
    if (!text.empty()) text += u' ';
    // The size test is strict: a bare -Djava.class.path= with nothing after it doesn't count as a
    // class path.
    if (arg.size() > kClassPathPrefix.size() && arg.starts_with(kClassPathPrefix)) {
      classPathSeen = true;
      // Only the searched copy is lowercased; the stored option keeps its case.
      if (asciiLower(arg).find(u"/wendaxrt.jar") != Text::npos) {
        runtimeJarSeen = true;
      } else {
        const Text jar = runtimeJar();
        // Without the file nothing is appended and runtimeJarSeen stays false, so the registration
        // is refused after the loop unless another class path option supplies the jar.
        if (fileExists(jar)) {
          arg += u":" + jar;
          runtimeJarSeen = true;
        }
      }
    }
    // Tested after the jar was appended, so a blank in the jar's path also gets the whole option
    // quoted. For example, -Dname=a b is stored as "-Dname=a b".
    if (arg.find_first_of(u" \t") != Text::npos)
      text += Text(kQuote) + arg + Text(kQuote);
    else
      text += arg;
  }
  const Text q(kQuote);
  // Checked only after the loop, because the class path may come at any position among the
  // options.
  if (!classPathSeen) {
    showWarning(u"A non-null " + q + u"-Djava.class.path=..." + q + u" option must be specified");
    return false;
  }
  if (!runtimeJarSeen) {
    showWarning(u"WendaxRT.jar path must be specified in " + q + u"-Djava.class.path=..." + q + u" option");
    return false;
  }
  options = std::move(text);
  return true;
}

// Expects a jvmid that refusedJvmId has accepted, since it is appended to the key path as it
// stands.
LONG registerJvm(const Text &jvmid, const Text &dllPath, const Text &options) {
  LONG st;
  {
    // The inner block closes the key before the success message is shown.
    wxp::ScopedHKey key;
    if ((st = createKey(HKEY_LOCAL_MACHINE, Text(kJvmsKey) + u"\\" + jvmid, key)))
      return fail(u"Can't create Wendax JVMs registry settings: ", st);
    if ((st = setRegValue(key.get(), u"DllPath", REG_SZ, dllPath))) return fail(u"Can't set DllPath registry value: ", st);
    if ((st = setRegValue(key.get(), u"JvmOptions", REG_SZ, options)))
      return fail(u"Can't set JvmOptions registry value: ", st);
  }
  showInformation(joinLines({u"Java VM " + Text(kQuote) + jvmid + Text(kQuote) + u" successfully registered.",
                             u"    Dll Path: \t" + dllPath, u"    Options:  \t" + options}));
  return 0;
}

LONG unregisterJvm(const Text &jvmid) {
  if (refusedJvmId(jvmid)) return 1;
  const Text q(kQuote);
  wxp::ScopedHKey jvms;
  LONG st = openKey(HKEY_LOCAL_MACHINE, kJvmsKey, KEY_ALL_ACCESS, jvms);
  // Deletes only if the open worked; otherwise st still holds the open error, and both failures
  // meet in the test below.
  if (st == ERROR_SUCCESS) st = deleteKey(jvms.get(), jvmid);
  jvms.reset();
  if (st) {
    showWarning(u"Java VM " + q + jvmid + q + u" isn't registered.");
    return st;
  }
  showInformation(u"Java VM " + q + jvmid + q + u" successfully unregistered.");
  return 0;
}

LONG listJvms() {
  wxp::ScopedHKey jvms;
  // JVMs needn't exist before the first registration, so a failed open is reported as an empty
  // list with status 0.
  if (openKey(HKEY_LOCAL_MACHINE, kJvmsKey, KEY_READ, jvms)) {
    showInformation(u"No Java VMs registered");
    return 0;
  }
  Text listing;
  const LONG st = forEachSubkey(jvms.get(), u"JVMs", [&](const Text &name, HKEY entry) {
    const Text dllPath = valueOr(entry, u"DllPath", kMissing);
    const Text options = valueOr(entry, u"JvmOptions", kMissing);
    if (!listing.empty()) listing += kCrLf;
    listing += joinLines({name + u":", u"    Dll Path: \t" + dllPath, u"    Options:  \t" + options});
  });
  // An enumeration error discards whatever was collected so far and passes the status on.
  if (st) return st;
  jvms.reset();
  // Reached when JVMs exists but has no subkeys, for instance after the last VM was unregistered.
  if (listing.empty()) {
    showInformation(u"No Java VMs registered");
    return 0;
  }
  initListing(u"Registered Java VMs", listing);
  return 0;
}

LONG dispatch(ArgumentArray &args) {
  ToolAction action{};
  const LONG st = scanActionOptions(args, usage(), action);
  // A negative status means carry on with the chosen action; zero or above ends the run with that
  // status.
  if (st >= 0) return st;
  const size_t count = args.size() - 1;
  // Needs a jvmid, a DLL path and at least one option: "Ventrel MyJVM jvm.dll" gives a count of 2
  // and ends at the usage text.
  if (action == ToolAction::registerEntry && count >= 3) {
    const Text jvmid = args[1];
    // Each drop moves the next argument to index 1: first the DLL path, then the first option,
    // where buildOptions starts reading. The jvmid has to be saved before this.
    dropFirstArgument(args);
    const Text dllPath = absolutePathName(args[1]);
    dropFirstArgument(args);
    if (refusedJvmId(jvmid)) return 1;
    Text options;
    if (!buildOptions(args, options)) return 1;
    return registerJvm(jvmid, dllPath, options);
  }
  if (action == ToolAction::unregisterEntry && count == 1) return unregisterJvm(args[1]);
  if (action == ToolAction::listEntries && count == 0) return listJvms();
  // A wrong number of arguments for the chosen action also ends up here.
  showWarning(usage());
  return 1;
}

}  // namespace
}  // namespace wxtools

int main(int argc, char **argv) { wxtools::runTool(wxtools::kTitle, argc, argv, wxtools::dispatch); }
