// Command-line splitting and quoting shared by CommandLineToArgvW, CreateProcess and the
// libraries that build command lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "wxp/export.h"

namespace wxp {

// Which of the two Windows splitters to follow. They agree on everything except a doubled quote
// inside a quoted section and the end of a quoted program name:
//  - shell: CommandLineToArgvW. `""` inside quotes gives one literal quote and ends the quoted
//    section; a quoted program name ends at its closing quote.
//  - crt: the C runtime's argv (the rules of the runtimes since 2008). `""` inside quotes gives
//    one literal quote and the section stays quoted; quotes in the program name only group.
enum class ArgvRules { shell, crt };

// Splits a command line. Blanks and tabs separate arguments. With first_is_program the first
// argument is the program name: up to the next blank or tab, or the text between quotes, and no
// backslash is special in it (a leading blank gives an empty program name). The other arguments:
// 2n backslashes and a quote give n backslashes and the quote opens or closes a quoted section;
// 2n+1 backslashes and a quote give n backslashes and a literal quote; backslashes not followed by
// a quote are literal.
WXP_EXPORT std::vector<std::u16string> split_command_line(std::u16string_view command_line, bool first_is_program,
                                                          ArgvRules rules = ArgvRules::shell);

// Quotes one argument so that either splitter gives it back unchanged as a later argument:
// unchanged when it is not empty and holds no blank, tab, newline or quote; otherwise enclosed in
// quotes, with each quote escaped and the backslashes before a quote or the end doubled.
WXP_EXPORT std::u16string quote_argument(std::u16string_view argument);
WXP_EXPORT std::string quote_argument(std::string_view argument);

}  // namespace wxp
