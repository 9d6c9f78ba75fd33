// toolUtil: the frame shared by the registration tools: tool state, command line, option
// scanning, message boxes, path operations, the main sequence and the exit status.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <oleauto.h>
#include <windows.h>

namespace wxtools {

using Text = std::u16string;

inline constexpr std::u16string_view kProductTitle = u"Halvex Corvane Java/COM Bridge";
inline constexpr std::u16string_view kQuote = u"\"";
inline constexpr std::u16string_view kCrLf = u"\r\n";

// A failure raised inside a tool; the main sequence reports it as an internal error.
struct ToolFailure {
  LONG number;
  Text source;
  Text description;
};

struct ToolState {
  Text toolTitle;
  Text messageCaption;
  bool silentMode = false;
  Text modulePath;
};

ToolState &toolState();

// Sets up the tool state for the given tool title.
void initTool(std::u16string_view title);

// Element 0 is the module path; elements 1..n are the program's arguments (at most 32; the
// rest are ignored).
using ArgumentArray = std::vector<Text>;
inline constexpr size_t kMaxArguments = 32;
ArgumentArray parseCommandLine(int argc, const char *const *argv);
void dropFirstArgument(ArgumentArray &args);

void showWarning(const Text &text);      // exclamation icon; nothing in silent mode
void showInformation(const Text &text);  // information icon; nothing in silent mode

// Creates the COM object named by progId, or shows the stop message and ends the process with
// status 4. The returned pointer carries one reference.
IDispatch *createObjectOrExit(std::u16string_view progId, std::u16string_view serverFile);

// The exit code for a status: 0 stays 0, 1..255 pass, any other status becomes 1 so that no
// failure reads as success on 8-bit exit codes.
int exitCodeFor(LONG status);
[[noreturn]] void exitWithStatus(LONG status);

// "Halvex Corvane Java/COM Bridge - " + tool title: the source of the tool's own failures.
Text productName();
[[noreturn]] void raiseFailure(LONG number, Text description);

// Path operations.
Text baseName(std::u16string_view path);          // last component without its extension
Text parentFolderName(std::u16string_view path);  // empty when there is no folder part
Text absolutePathName(std::u16string_view path);  // raises on failure
bool fileExists(std::u16string_view path);        // an existing file that is not a folder

// Text helpers.
Text decimal(long long value);
Text hexUpper(ULONG value);
Text asciiLower(std::u16string_view text);
Text u16(std::string_view utf8);
std::string u8(std::u16string_view text);
Text joinLines(std::initializer_list<std::u16string_view> lines);

// Option scanning. An argument is an option when it is empty, begins with '-', or begins with
// '/' and holds no further '/'. Its text after the first character, lower-cased, must be one of
// the letters; "s" sets silentMode, "?" shows the usage as information (result 0), others are
// handed to onOption. Anything else shows the usage as a warning (result 1). Returns -1 when
// the dispatcher is to go on.
bool isOptionArgument(std::u16string_view arg);
LONG scanOptions(ArgumentArray &args, std::u16string_view letters, const Text &usage,
                 const std::function<void(char16_t)> &onOption);

// The options of the registering tools: "/u" unregisters, "/l" lists, neither registers; "/l"
// together with "/s" or "/u" shows the usage as a warning (result 1). Otherwise as scanOptions.
enum class ToolAction { registerEntry, unregisterEntry, listEntries };
LONG scanActionOptions(ArgumentArray &args, const Text &usage, ToolAction &action);

// The main sequence: initTool, parseCommandLine, the dispatcher, the exit; a raised failure
// becomes the internal-error warning and exits with its number.
using Dispatcher = std::function<LONG(ArgumentArray &)>;
[[noreturn]] void runTool(std::u16string_view title, int argc, const char *const *argv, const Dispatcher &dispatch);

}  // namespace wxtools
