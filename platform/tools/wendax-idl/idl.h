// wendax-idl: IDL in MIDL syntax to a type library and a C++ header.
#pragma once
#include <string>
#include <vector>

#include "typelib/tlb_model.h"

namespace wxidl {

struct Options {
  std::string input;
  std::string tlb_out;
  std::string header_out;
  std::vector<std::string> import_dirs;
};

struct Diagnostic {
  std::string file;
  int line = 0, column = 0;
  std::string message;
  std::string text() const;  // "file:line:column: message"
};

// An imported library as the compiler saw it.
struct LoadedImport {
  std::string file;  // name in importlib()
  wxtlb::Library lib;
};

// Where the source declared a type, its methods and their parameters, for tools that check a
// compiled library against rules of their own and report in the compiler's terms.
struct SourceLoc {
  int line = 0, column = 0;
};
struct TypeLocations {
  SourceLoc decl;                              // the definition (not a forward declaration)
  std::vector<SourceLoc> funcs;                // per function of the type
  std::vector<std::vector<SourceLoc>> params;  // per function, per parameter
};

struct Result {
  wxtlb::Library lib;
  std::vector<TypeLocations> locations;  // parallel to lib.types
  std::vector<LoadedImport> imports;  // parallel to lib.imports
  std::vector<bool> local_declared;   // per type: declared in this IDL (always true here)
  std::vector<std::string> cpp_quotes;
};

// Compiles source text. Returns false and fills diag on the first error.
bool compile(const std::string &file, const std::string &source, const std::vector<std::string> &import_dirs,
             Result *out, Diagnostic *diag);

// The C++ header for a compiled library.
std::string write_header(const Result &r, const std::string &source_name);

}  // namespace wxidl
