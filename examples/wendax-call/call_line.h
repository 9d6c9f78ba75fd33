// wendax-call, the command-line automation client: its options, the call-line language, the
// printing of results and the run over its objects. Errors are returned upward as texts; only
// run() prints.
//
//   wendax-call [--types] [--events] OBJECT CALL... [-- OBJECT CALL...]...
//
// OBJECT is a ProgID, a CLSID in braces, or a display name holding ':' (bound with CoGetObject).
// Each CALL is applied to the object in order: `Member(arg, ...)` calls a method, `Member` reads a
// property, `Member=value` sets one; `a.b(1).c` goes on with the object each step returns.
// `--` starts the next group of an object and its calls; the groups run in order in the same
// process, so a later group can bind what an earlier one started (the running object table is
// the process's own).
// With --events the events each object fires (of its default source interface) are printed as
// they come, each on a line of its own between the results: "event ItemAdded(lamp)".
#pragma once
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "oleauto.h"
#include "wxp/scoped_variant.h"

namespace wxcall {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;

// One OBJECT and the CALLs applied to it.
struct Group {
  std::string object;
  std::vector<std::string> calls;
};

struct Options {
  bool types = false;   // print VARTYPE names before values
  bool events = false;  // print the events the object fires
  bool help = false;
  std::vector<Group> groups;  // in the order given; at least one unless help
};

// Parses the arguments after the program name. Returns false with a message on a mistake.
bool parse_options(const std::vector<std::string> &args, Options *out, std::string *error);

// One step of a call: a member and how it is invoked.
struct Step {
  enum Kind { kGet, kMethod, kPut };
  std::string member;
  Kind kind = kGet;
  std::vector<wxp::ScopedVariant> args;  // in the order written; a put holds its value here
};

// Parses one literal ("5", "1.5", "\"text\"", "true", "null", "empty"), the whole text.
bool parse_literal(std::string_view text, wxp::ScopedVariant *out, std::string *error);

// Parses one CALL into its steps. Every step but the last reads a property or calls a method;
// only the last may be a put.
bool parse_call(std::string_view text, std::vector<Step> *out, std::string *error);

// The name of a VARTYPE as the SDK spells it: "VT_I4", "VT_ARRAY|VT_VARIANT", "VT_BYREF|VT_BSTR".
std::string vartype_name(VARTYPE vt);

// A value as text; with `types` its VARTYPE name, a blank and the value ("VT_I4 5", "VT_EMPTY").
std::string format_value(const VARIANT &v, bool types);

// The whole program: for each group in turn binds or creates the object and runs its calls,
// printing each result on a line of `out` and a failure on `err`, which ends the run. Every call
// line of every group is checked before the first object is touched. Returns the exit status.
int run(const Options &options, std::ostream &out, std::ostream &err);

// main's body: parses argv, initializes COM in a single-threaded apartment and runs.
int main_entry(int argc, char **argv, std::ostream &out, std::ostream &err);

}  // namespace wxcall
