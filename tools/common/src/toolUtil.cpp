// The tool frame: state, command line, options, messages, paths, main sequence and exit.
#include "wxtools/toolUtil.h"

#include <cstdio>
#include <exception>
#include <new>

#include <wxp/utf.h>

#include "wxtools/listingForm.h"

namespace wxtools {

ToolState &toolState() {
  static ToolState state;
  return state;
}

Text u16(std::string_view utf8) { return wxp::utf8_to_utf16(utf8); }
std::string u8(std::u16string_view text) { return wxp::utf16_to_utf8(text); }

Text decimal(long long value) { return u16(std::to_string(value)); }

Text hexUpper(ULONG value) {
  static constexpr char16_t digits[] = u"0123456789ABCDEF";
  Text out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

Text asciiLower(std::u16string_view text) {
  Text out(text);
  for (char16_t &c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

Text joinLines(std::initializer_list<std::u16string_view> lines) {
  Text out;
  bool first = true;
  for (std::u16string_view line : lines) {
    if (!first) out += kCrLf;
    out += line;
    first = false;
  }
  return out;
}

Text productName() {
  const ToolState &s = toolState();
  return s.toolTitle.empty() ? Text(kProductTitle) : Text(kProductTitle) + u" - " + s.toolTitle;
}

void raiseFailure(LONG number, Text description) { throw ToolFailure{number, productName(), std::move(description)}; }

void initTool(std::u16string_view title) {
  ToolState &s = toolState();
  s.toolTitle = Text(title);
  s.messageCaption = productName();
  // Path operations are the tools' own functions, so no scripting object is created here.
  s.silentMode = false;
  // The whole path, however long: a cut one would name a file that does not exist.
  std::u16string buffer(256, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) raiseFailure(static_cast<LONG>(GetLastError()), u"cannot find the tool's own file name");
    if (n < buffer.size()) {
      s.modulePath.assign(buffer.data(), n);
      break;
    }
    if (buffer.size() >= 32768) raiseFailure(ERROR_INSUFFICIENT_BUFFER, u"the tool's own file name is too long");
    buffer.resize(buffer.size() * 2);
  }
}

ArgumentArray parseCommandLine(int argc, const char *const *argv) {
  ArgumentArray args;
  args.push_back(toolState().modulePath);
  for (int i = 1; i < argc && args.size() <= kMaxArguments; ++i) args.push_back(u16(argv[i]));
  return args;
}

void dropFirstArgument(ArgumentArray &args) {
  if (args.size() > 1) args.erase(args.begin() + 1);
}

static void messageBox(const Text &text, UINT style) {
  MessageBoxW(nullptr, text.c_str(), toolState().messageCaption.c_str(), MB_OK | style);
}

void showWarning(const Text &text) {
  if (!toolState().silentMode) messageBox(text, MB_ICONEXCLAMATION);
}

void showInformation(const Text &text) {
  if (!toolState().silentMode) messageBox(text, MB_ICONINFORMATION);
}

IDispatch *createObjectOrExit(std::u16string_view progId, std::u16string_view serverFile) {
  const Text name(progId);
  CLSID clsid;
  IDispatch *object = nullptr;
  if (SUCCEEDED(CLSIDFromProgID(name.c_str(), &clsid)) &&
      SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void **>(&object))) &&
      object)
    return object;
  Text folder;
  WCHAR root[1024];
  const DWORD n = GetEnvironmentVariableW(u"SystemRoot", root, 1024);
  if (n > 0 && n < 1024) folder = Text(root, n) + u"\\System32\\";
  const Text text = u"Cannot create " + name + u" .. is " + folder + Text(serverFile) + u" registered?";
  // Shown whatever the silent mode says: the tool cannot work at all.
  MessageBoxW(nullptr, text.c_str(), toolState().messageCaption.c_str(), MB_OK | MB_ICONSTOP);
  ExitProcess(4);
}

int exitCodeFor(LONG status) {
  if (status == 0) return 0;
  if (status > 0 && status <= 255) return static_cast<int>(status);
  return 1;
}

void exitWithStatus(LONG status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(exitCodeFor(status)));
}

// ---- paths ----

Text baseName(std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
  const size_t slash = path.rfind(u'/');
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
  return Text(name);
}

Text parentFolderName(std::u16string_view path) {
  while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos) return Text();
  if (slash == 0) return path.size() > 1 ? Text(u"/") : Text();
  return Text(path.substr(0, slash));
}

Text absolutePathName(std::u16string_view path) {
  std::vector<WCHAR> buffer(1024);
  if (path.empty()) {
    // The current folder, as for "." .
    path = u".";
  }
  const Text name(path);
  for (;;) {
    const DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      const DWORD err = GetLastError();
      raiseFailure(HRESULT_FROM_WIN32(err), u"cannot make " + Text(kQuote) + name + Text(kQuote) + u" an absolute path");
    }
    if (n < buffer.size()) {
      Text full(buffer.data(), n);
      while (full.size() > 1 && full.back() == u'/') full.pop_back();
      return full;
    }
    buffer.resize(n + 1);
  }
}

bool fileExists(std::u16string_view path) {
  const Text name(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// ---- options ----

bool isOptionArgument(std::u16string_view arg) {
  if (arg.empty()) return true;
  if (arg[0] == u'-') return true;
  return arg[0] == u'/' && arg.find(u'/', 1) == std::u16string_view::npos;
}

LONG scanOptions(ArgumentArray &args, std::u16string_view letters, const Text &usage,
                 const std::function<void(char16_t)> &onOption) {
  while (args.size() > 1 && isOptionArgument(args[1])) {
    const Text option = asciiLower(args[1].empty() ? std::u16string_view() : std::u16string_view(args[1]).substr(1));
    if (option.size() != 1 || letters.find(option[0]) == std::u16string_view::npos) {
      showWarning(usage);
      return 1;
    }
    switch (option[0]) {
      case u'?':
        showInformation(usage);
        return 0;
      case u's':
        toolState().silentMode = true;
        break;
      default:
        onOption(option[0]);
        break;
    }
    dropFirstArgument(args);
  }
  return -1;
}

LONG scanActionOptions(ArgumentArray &args, const Text &usage, ToolAction &action) {
  bool unregister = false, list = false;
  const LONG st = scanOptions(args, u"sul?", usage, [&](char16_t c) {
    if (c == u'l') list = true;
    if (c == u'u') unregister = true;
  });
  if (st >= 0) return st;
  if (list && (toolState().silentMode || unregister)) {
    showWarning(usage);
    return 1;
  }
  action = list ? ToolAction::listEntries : unregister ? ToolAction::unregisterEntry : ToolAction::registerEntry;
  return -1;
}

// ---- main sequence ----

void runTool(std::u16string_view title, int argc, const char *const *argv, const Dispatcher &dispatch) {
  ToolFailure failure{};
  try {
    initTool(title);
    ArgumentArray args = parseCommandLine(argc, argv);
    const LONG status = dispatch(args);
    exitWithStatus(listingOpen() ? 0 : status);
  } catch (const ToolFailure &f) {
    failure = f;
  } catch (const std::bad_alloc &) {
    failure = ToolFailure{E_OUTOFMEMORY, productName(), u"out of memory"};
  } catch (const std::exception &e) {
    failure = ToolFailure{E_UNEXPECTED, productName(), u16(e.what())};
  }
  showWarning(u"Internal error: number=0x" + hexUpper(static_cast<ULONG>(failure.number)) + u", source=" +
              failure.source + u", description=" + failure.description);
  // A failure raised with the number 0 is still a failure: it must not exit as success.
  exitWithStatus(failure.number == 0 ? 1 : failure.number);
}

}  // namespace wxtools
