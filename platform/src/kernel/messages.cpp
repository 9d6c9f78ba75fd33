// FormatMessageA/W over the system message table and over caller strings.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wxp/kernel_error.h"
#include "wxp/utf.h"

namespace {

struct SystemMessage {
  DWORD id;
  const char *text;
};

// The system's English texts, as Windows stores them: each ends in CR LF. Codes below 0x10000
// are Win32 error codes; HRESULTs appear with their full value. HRESULTs of FACILITY_WIN32 are
// looked up by their Win32 code.
constexpr SystemMessage kSystemMessages[] = {
    // Win32 error codes.
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {10, "The environment is incorrect.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {21, "The device is not ready.\r\n"},
    {24, "The program issued a command but the command length is incorrect.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {50, "The request is not supported.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {124, "The system call level is not correct.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {128, "There are no child processes to wait for.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {160, "One or more arguments are not correct.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},
    {534, "Arithmetic result exceeded 32 bits.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1008, "An attempt was made to reference a token that does not exist.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1014, "One of the files in the registry database had to be recovered by use of a log or alternate copy. "
           "The recovery was successful.\r\n"},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
           "or the system's memory image of the file is corrupted, or the file could not be recovered because the "
           "alternate copy or log was absent or corrupted.\r\n"},
    {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           "write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1017, "The system has attempted to load or restore a file into the registry, but the specified file is not "
           "in a registry file format.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1020, "Cannot create a symbolic link in a registry key that already has subkeys or values.\r\n"},
    {1021, "Cannot create a stable subkey under a volatile parent key.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1114, "A dynamic link library (DLL) initialization routine failed.\r\n"},
    {1157, "One of the library files needed to run this application cannot be found.\r\n"},
    {1168, "Element not found.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1444, "Invalid thread identifier.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1629, "The data supplied is of the wrong type.\r\n"},
    {1630, "Data of this type is not supported.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {1815, "The specified resource language ID cannot be found in the image file.\r\n"},

    // Success HRESULTs beyond the Win32 range.
    {0x000401E2, "Moniker reduced to itself\r\n"},
    {0x000401E4, "Common prefix is this moniker\r\n"},
    {0x000401E5, "Common prefix is input moniker\r\n"},
    {0x000401E6, "Common prefix is both monikers\r\n"},
    {0x000401E7, "Moniker is already registered in running object table\r\n"},
    {0x00080012, "Not all the requested interfaces were available\r\n"},

    // Generic failures.
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x8000000A, "The data necessary to complete this operation is not yet available.\r\n"},
    {0x8000000B, "The operation attempted to access data outside the valid range\r\n"},
    {0x80004021, "The operation attempted is not supported.\r\n"},

    // RPC.
    {0x80010105, "The server threw an exception.\r\n"},
    {0x80010106, "Cannot change thread mode after it is set.\r\n"},
    {0x80010108, "The object invoked has disconnected from its clients.\r\n"},
    {0x8001010D, "An outgoing call cannot be made since the application is dispatching an input-synchronous "
                 "call.\r\n"},
    {0x8001010E, "The application called an interface that was marshalled for a different thread.\r\n"},

    // Dispatch.
    {0x80020001, "Unknown interface.\r\n"},
    {0x80020003, "Member not found.\r\n"},
    {0x80020004, "Parameter not found.\r\n"},
    {0x80020005, "Type mismatch.\r\n"},
    {0x80020006, "Unknown name.\r\n"},
    {0x80020007, "No named arguments.\r\n"},
    {0x80020008, "Bad variable type.\r\n"},
    {0x80020009, "Exception occurred.\r\n"},
    {0x8002000A, "Out of present range.\r\n"},
    {0x8002000B, "Invalid index.\r\n"},
    {0x8002000C, "Unknown language.\r\n"},
    {0x8002000D, "Memory is locked.\r\n"},
    {0x8002000E, "Invalid number of parameters.\r\n"},
    {0x8002000F, "Parameter not optional.\r\n"},
    {0x80020010, "Invalid callee.\r\n"},
    {0x80020011, "Does not support a collection.\r\n"},
    {0x80020012, "Division by zero.\r\n"},
    {0x80020013, "Buffer too small\r\n"},

    // Type libraries.
    {0x80028016, "Buffer too small.\r\n"},
    {0x80028017, "Field name not defined in the record.\r\n"},
    {0x80028018, "Old format or invalid type library.\r\n"},
    {0x80028019, "Old format or invalid type library.\r\n"},
    {0x8002801C, "Error accessing the OLE registry.\r\n"},
    {0x8002801D, "Library not registered.\r\n"},
    {0x80028027, "Bound to unknown type.\r\n"},
    {0x80028028, "Qualified name disallowed.\r\n"},
    {0x80028029, "Invalid forward reference, or reference to uncompiled type.\r\n"},
    {0x8002802A, "Type mismatch.\r\n"},
    {0x8002802B, "Element not found.\r\n"},
    {0x8002802C, "Ambiguous name.\r\n"},
    {0x8002802D, "Name already exists in the library.\r\n"},
    {0x8002802E, "Unknown LCID.\r\n"},
    {0x8002802F, "Function not defined in specified DLL.\r\n"},
    {0x800288BD, "Wrong module kind for the operation.\r\n"},
    {0x800288C5, "Size may not exceed 64K.\r\n"},
    {0x800288C6, "Duplicate ID in inheritance hierarchy.\r\n"},
    {0x800288CF, "Incorrect inheritance depth in standard OLE hmember.\r\n"},
    {0x80028CA0, "Type mismatch.\r\n"},
    {0x80028CA1, "Invalid number of arguments.\r\n"},
    {0x80028CA2, "I/O Error.\r\n"},
    {0x80028CA3, "Error creating unique tmp file.\r\n"},
    {0x80029C4A, "Error loading type library/DLL.\r\n"},
    {0x80029C83, "Inconsistent property functions.\r\n"},
    {0x80029C84, "Circular dependency between types/modules.\r\n"},

    // Structured storage.
    {0x80030001, "Unable to perform requested operation.\r\n"},
    {0x80030002, "%1 could not be found.\r\n"},
    {0x80030003, "The path %1 could not be found.\r\n"},
    {0x80030005, "Access Denied.\r\n"},
    {0x80030008, "There is insufficient memory available to complete operation.\r\n"},
    {0x80030009, "Invalid pointer error.\r\n"},
    {0x8003001D, "A disk error occurred during a write operation.\r\n"},
    {0x8003001E, "A disk error occurred during a read operation.\r\n"},
    {0x80030050, "%1 already exists.\r\n"},
    {0x80030057, "Invalid parameter error.\r\n"},
    {0x80030070, "There is insufficient disk space to complete operation.\r\n"},
    {0x800300FB, "The file %1 is not a valid compound file.\r\n"},
    {0x800300FC, "The name %1 is not valid.\r\n"},
    {0x800300FE, "That function is not implemented.\r\n"},

    // OLE, class factories, registry database.
    {0x80040000, "Invalid OLEVERB structure\r\n"},
    {0x80040001, "Invalid advise flags\r\n"},
    {0x80040004, "There is no connection for this connection ID\r\n"},
    {0x80040005, "Need to run the object to perform this operation\r\n"},
    {0x80040007, "Uninitialized object\r\n"},
    {0x8004000A, "Not able to bind to the source\r\n"},
    {0x8004000B, "Object is static; operation not allowed\r\n"},
    {0x80040110, "Class does not support aggregation (or class object is remote)\r\n"},
    {0x80040111, "ClassFactory cannot supply requested class\r\n"},
    {0x80040112, "Class is not licensed for use\r\n"},
    {0x80040150, "Could not read key from registry\r\n"},
    {0x80040151, "Could not write key to registry\r\n"},
    {0x80040152, "Could not find the key in the registry\r\n"},
    {0x80040153, "Invalid value for registry\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x80040155, "Interface not registered\r\n"},

    // Monikers.
    {0x800401E0, "Moniker needs to be connected manually\r\n"},
    {0x800401E1, "Operation exceeded deadline\r\n"},
    {0x800401E2, "Moniker needs to be generic\r\n"},
    {0x800401E3, "Operation unavailable\r\n"},
    {0x800401E4, "Invalid syntax\r\n"},
    {0x800401E5, "No object for moniker\r\n"},
    {0x800401E6, "Bad extension for file\r\n"},
    {0x800401E7, "Intermediate operation failed\r\n"},
    {0x800401E8, "Moniker is not bindable\r\n"},
    {0x800401E9, "Moniker is not bound\r\n"},
    {0x800401EA, "Moniker cannot open file\r\n"},
    {0x800401EB, "User input required for operation to succeed\r\n"},
    {0x800401EC, "Moniker class has no inverse\r\n"},
    {0x800401ED, "Moniker does not refer to storage\r\n"},
    {0x800401EE, "No common prefix\r\n"},
    {0x800401EF, "Moniker could not be enumerated\r\n"},

    // COM library.
    {0x800401F0, "CoInitialize has not been called.\r\n"},
    {0x800401F1, "CoInitialize has already been called.\r\n"},
    {0x800401F2, "Class of object cannot be determined\r\n"},
    {0x800401F3, "Invalid class string\r\n"},
    {0x800401F4, "Invalid interface string\r\n"},
    {0x800401F5, "Application not found\r\n"},
    {0x800401F8, "DLL for class not found\r\n"},
    {0x800401F9, "Error in the DLL\r\n"},
    {0x800401FA, "Wrong OS or OS version for application\r\n"},
    {0x800401FB, "Object is not registered\r\n"},
    {0x800401FC, "Object is already registered\r\n"},
    {0x800401FD, "Object is not connected to server\r\n"},
    {0x80080001, "Attempt to create a class object failed\r\n"},
    {0x80080005, "Server execution failed\r\n"},
};

const char *find_system_text(DWORD id) {
  auto lookup = [](DWORD code) -> const char * {
    for (const SystemMessage &m : kSystemMessages) {
      if (m.id == code) return m.text;
    }
    return nullptr;
  };
  if (const char *text = lookup(id)) return text;
  if ((id & 0xFFFF0000u) == 0x80070000u) return lookup(id & 0xFFFFu);  // HRESULT_FROM_WIN32
  return nullptr;
}

// The system table is English; neutral and English languages select it.
bool language_available(DWORD lang) {
  if (lang == 0) return true;
  const WORD primary = PRIMARYLANGID(static_cast<LANGID>(lang));
  return (lang >> 16) == 0 && (primary == LANG_NEUTRAL || primary == LANG_ENGLISH);
}

// Insert arguments, read as pointer-sized values whatever their printf type.
struct Inserts {
  const DWORD_PTR *array = nullptr;
  std::vector<DWORD_PTR> from_va_list;
  DWORD_PTR get(int n) const { return array != nullptr ? array[n - 1] : from_va_list[n - 1]; }
};

template <class C>
std::basic_string<C> widen(const std::string &s) {
  return std::basic_string<C>(s.begin(), s.end());
}

// Renders one insert with a printf specification ("s", "d", "08X", "ls" ...). In the A function a
// plain s is a narrow string and S a wide one; in the W function the other way round.
template <class C>
std::basic_string<C> render_insert(const std::string &spec, DWORD_PTR value) {
  const char conv = spec.empty() ? 's' : spec.back();
  std::string flags;  // flags, width and precision without length modifiers
  bool wide_mod = false, narrow_mod = false, is64 = false;
  for (size_t i = 0; i + 1 < spec.size(); ++i) {
    const char c = spec[i];
    if (c == 'l' || c == 'w') {
      wide_mod = true;
    } else if (c == 'h') {
      narrow_mod = true;
    } else if (c == 'I' && spec.compare(i, 3, "I64") == 0) {
      is64 = true;
      i += 2;
    } else if (c == 'I' || c == 'L' || c == 'z' || c == 'j' || c == 't') {
      is64 = true;
    } else {
      flags.push_back(c);
    }
  }
  if (spec.size() >= 3 && spec.compare(spec.size() - 3, 2, "ll") == 0) is64 = true;
  char buf[512];
  std::string text;
  switch (conv) {
    case 's':
    case 'S': {
      bool wide = (sizeof(C) == 2) ? conv == 's' : conv == 'S';
      if (wide_mod) wide = true;
      if (narrow_mod) wide = false;
      std::string arg;
      if (value == 0) {
        arg = "(null)";
      } else if (wide) {
        arg = wxp::utf16_to_utf8(reinterpret_cast<const char16_t *>(value));
      } else {
        arg = reinterpret_cast<const char *>(value);
      }
      const std::string fmt = "%" + flags + "s";
      const int n = std::snprintf(nullptr, 0, fmt.c_str(), arg.c_str());
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n > 0) std::snprintf(text.data(), text.size() + 1, fmt.c_str(), arg.c_str());
      if constexpr (sizeof(C) == 2) return wxp::utf8_to_utf16(text);
      return std::basic_string<C>(text.begin(), text.end());
    }
    case 'd':
    case 'i': {
      const std::string fmt = "%" + flags + "lld";
      const long long v = is64 ? static_cast<long long>(value) : static_cast<int32_t>(value);
      std::snprintf(buf, sizeof buf, fmt.c_str(), v);
      break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      const std::string fmt = "%" + flags + "ll" + conv;
      const unsigned long long v = is64 ? static_cast<unsigned long long>(value) : static_cast<uint32_t>(value);
      std::snprintf(buf, sizeof buf, fmt.c_str(), v);
      break;
    }
    case 'c':
    case 'C':
      return std::basic_string<C>(1, static_cast<C>(value));
    case 'p': {
      const std::string fmt = "%" + flags + "llX";
      std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<unsigned long long>(value));
      break;
    }
    default:
      std::snprintf(buf, sizeof buf, "%s", "");
      break;
  }
  return widen<C>(buf);
}

// Largest insert number in a format text (0 when none).
template <class C>
int max_insert(const C *text) {
  int best = 0;
  for (const C *p = text; *p != 0; ++p) {
    if (*p != '%') continue;
    if (p[1] == 0) break;
    if (p[1] >= '1' && p[1] <= '9') {
      int n = p[1] - '0';
      if (p[2] >= '0' && p[2] <= '9') n = n * 10 + (p[2] - '0');
      best = std::max(best, n);
    }
    ++p;
  }
  return best;
}

constexpr char kHardBreak = '\n';  // marks a %n break while line widths are applied

// Expands escapes and inserts. Regular line breaks of the text stay as they are, or become
// spaces when a maximum width is set; %n breaks are kept in either case.
template <class C>
bool expand(const C *text, bool ignore_inserts, bool width_mode, const Inserts *inserts, std::basic_string<C> &out) {
  for (const C *p = text; *p != 0; ++p) {
    const C c = *p;
    if (width_mode && (c == '\r' || c == '\n')) {
      if (c == '\r' && p[1] == '\n') ++p;
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c == kHardBreak && width_mode ? ' ' : c);
      continue;
    }
    const C e = p[1];
    if (e == 0) break;  // a lone % at the end is dropped
    if (ignore_inserts && e >= '1' && e <= '9') {
      out.push_back(c);
      continue;
    }
    ++p;
    switch (e) {
      case '0':
        return true;  // ends the message, no trailing break
      case 'n':
        if (width_mode) {
          out.push_back(static_cast<C>(kHardBreak));
        } else {
          out.push_back('\r');
          out.push_back('\n');
        }
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      default:
        if (e >= '1' && e <= '9') {
          int n = e - '0';
          if (p[1] >= '0' && p[1] <= '9') n = n * 10 + (*++p - '0');
          std::string spec = "s";
          if (p[1] == '!') {
            const C *end = p + 2;
            while (*end != 0 && *end != '!') ++end;
            if (*end == 0) return false;
            spec.assign(p + 2, end);
            p = end;
          }
          if (inserts == nullptr) return false;
          out += render_insert<C>(spec, inserts->get(n));
        } else {
          out.push_back(e);  // %% %. %! and "% " stand for the character
        }
        break;
    }
  }
  return true;
}

// Breaks lines at `width` characters between words; %n breaks are kept. Lines end in CR LF.
template <class C>
std::basic_string<C> wrap(const std::basic_string<C> &in, size_t width) {
  std::basic_string<C> out;
  size_t line = 0;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == static_cast<C>(kHardBreak)) {
      out.push_back('\r');
      out.push_back('\n');
      line = 0;
      ++i;
      continue;
    }
    if (in[i] == ' ') {
      if (width == 0 || line < width) {
        out.push_back(' ');
        ++line;
      }
      ++i;
      continue;
    }
    size_t j = i;
    while (j < in.size() && in[j] != ' ' && in[j] != static_cast<C>(kHardBreak)) ++j;
    const size_t word = j - i;
    if (width != 0 && line > 0 && line + word > width) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.push_back('\r');
      out.push_back('\n');
      line = 0;
    }
    out.append(in, i, word);
    line += word;
    i = j;
  }
  return out;
}

template <class C>
DWORD format_message(DWORD flags, LPCVOID source, DWORD id, DWORD lang, C *buffer, DWORD size, va_list *args) {
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (buffer == nullptr || ((flags & FORMAT_MESSAGE_FROM_STRING) && source == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::basic_string<C> format;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    format = static_cast<const C *>(source);
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    if (!language_available(lang)) {
      SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
      return 0;
    }
    const char *text = find_system_text(id);
    if (text == nullptr) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    format = widen<C>(text);
  } else if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);  // no module here carries a message table
    return 0;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  const bool ignore_inserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  Inserts inserts;
  const Inserts *insert_source = nullptr;
  if (!ignore_inserts && args != nullptr) {
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
      inserts.array = reinterpret_cast<const DWORD_PTR *>(args);
    } else {
      const int count = max_insert(format.c_str());
      va_list copy;
      va_copy(copy, *args);
      for (int i = 0; i < count; ++i) inserts.from_va_list.push_back(va_arg(copy, DWORD_PTR));
      va_end(copy);
    }
    insert_source = &inserts;
  }
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  std::basic_string<C> text;
  if (!expand(format.c_str(), ignore_inserts, width != 0, insert_source, text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (width != 0) text = wrap(text, width == FORMAT_MESSAGE_MAX_WIDTH_MASK ? 0 : width);

  const size_t units = text.size() + 1;
  if (allocate) {
    const size_t alloc_units = std::max<size_t>(units, size);
    auto *block = static_cast<C *>(LocalAlloc(LMEM_FIXED, alloc_units * sizeof(C)));
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(block, text.c_str(), units * sizeof(C));
    *reinterpret_cast<C **>(buffer) = block;
  } else {
    if (units > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, text.c_str(), units * sizeof(C));
  }
  return static_cast<DWORD>(text.size());
}

}  // namespace

EXTERN_C WXP_API DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                             LPSTR lpBuffer, DWORD nSize, va_list *Arguments) {
  try {
    return format_message<char>(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

EXTERN_C WXP_API DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                             LPWSTR lpBuffer, DWORD nSize, va_list *Arguments) {
  try {
    return format_message<char16_t>(dwFlags, lpSource, dwMessageId, dwLanguageId, lpBuffer, nSize, Arguments);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
