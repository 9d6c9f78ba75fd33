// wendax-idl [-I dir]... [--tlb file] [--header file] input.idl
// Compiles IDL into a type library and a C++ header. Errors go to standard error as
// "file:line:column: message"; on an error no output file is left behind.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "idl.h"
#include "wendax_version.h"

namespace {

// Compiles one IDL source in memory and only then writes the outputs asked for. main() answers
// --help and --version first, then runs parse_args(), reads the whole source, hands it to
// wxidl::compile() and passes the Result to the library serializer and the header writer. Each
// output goes through write_file(). Once the arguments are accepted, each failure path calls
// remove_outputs() before it returns, and a new one must do the same.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

void usage(std::ostream &os) {
  os << "usage: wendax-idl [-I dir]... [--tlb out.tlb] [--header out.h] input.idl\n"
        "  -I dir          search dir for imported IDL and importlib() type libraries\n"
        "  --tlb, -o file  write the type library (the default: input's base name + .tlb)\n"
        "  --header file   write the C++ header\n"
        "  --help, -h      print this text; --version prints the version\n";
}

// Fills o from left to right. On a false return err holds the message and o may be half filled. A
// repeated output option keeps its last value, while -I directories add up in order.
bool parse_args(int argc, char **argv, wxidl::Options *o, std::string *err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again as an option or input.
    auto value = [&](std::string *dst) {
      if (i + 1 >= argc) {
        *err = "option " + a + " needs a value";
        return false;
      }
      *dst = argv[++i];
      return true;
    };
    if (a == "-I") {
      std::string d;
      if (!value(&d)) return false;
      o->import_dirs.push_back(d);
    } else if (a.rfind("-I", 0) == 0) {
      o->import_dirs.push_back(a.substr(2));
    } else if (a == "--tlb" || a == "-o") {
      if (!value(&o->tlb_out)) return false;
    } else if (a == "--header") {
      if (!value(&o->header_out)) return false;
    } else if (!a.empty() && a[0] == '-') {
      *err = "unknown option " + a;
      return false;
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      *err = "more than one input file";
      return false;
    }
  }
  if (o->input.empty()) {
    *err = "no input file";
    return false;
  }
  if (o->tlb_out.empty() && o->header_out.empty()) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // src/foo.idl becomes foo.idl, then foo.tlb in the current directory; a name without a dot
    // just gets .tlb added.
    std::string base = o->input.substr(o->input.rfind('/') + 1);
    o->tlb_out = base.substr(0, base.rfind('.')) + ".tlb";
  }
  return true;
}

// Writes through a temporary file and renames, so that a reader never sees half a file.
bool write_file(const std::string &path, const std::string &data) {
  // Stays in the target's directory, because rename() cannot move a file between file systems.
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) return false;
  }
  // The block above has closed the stream by now, so its buffer is written out before the final
  // name appears.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(std::cout);
      return kExitOk;
    }
    if (a == "--version") {
      std::cout << "wendax-idl (" << wxversion::kProduct << ") " << wxversion::kVersion << "\n";
      return kExitOk;
    }
  }
  wxidl::Options opt;
  std::string err;
  if (!parse_args(argc, argv, &opt, &err)) {
    std::cerr << "wendax-idl: " << err << "\n";
    usage(std::cerr);
    return kExitUsage;
  }
  // Also deletes outputs left by an earlier run, so a failed build cannot pass off a stale file as
  // new. An empty name means that output was not requested.
  auto remove_outputs = [&] {
    if (!opt.tlb_out.empty()) std::remove(opt.tlb_out.c_str());
    if (!opt.header_out.empty()) std::remove(opt.header_out.c_str());
  };
  std::ifstream in(opt.input, std::ios::binary);
  if (!in) {
    std::cerr << opt.input << ":1:1: cannot open input file\n";
    remove_outputs();
    return kExitError;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  wxidl::Result result;
  wxidl::Diagnostic diag;
  if (!wxidl::compile(opt.input, ss.str(), opt.import_dirs, &result, &diag)) {
    std::cerr << diag.text() << "\n";
    remove_outputs();
    return kExitError;
  }
  if (!opt.tlb_out.empty()) {
    auto bytes = wxtlb::serialize(result.lib);
    if (!write_file(opt.tlb_out, std::string(bytes.begin(), bytes.end()))) {
      std::cerr << "wendax-idl: cannot write " << opt.tlb_out << "\n";
      remove_outputs();
      return kExitError;
    }
  }
  if (!opt.header_out.empty()) {
    std::string name = opt.input.substr(opt.input.rfind('/') + 1);
    if (!write_file(opt.header_out, wxidl::write_header(result, name))) {
      std::cerr << "wendax-idl: cannot write " << opt.header_out << "\n";
      remove_outputs();
      return kExitError;
    }
  }
  return kExitOk;
}
