// wendax-bridgegen [-I dir]... --package NAME [--bridge NAME] [--stamp TEXT] [--file-version A.B.C.D]
//                  -o DIR input.idl
// Writes the bridge of a library of dual interfaces into DIR (see README.md). Errors go to standard
// error as "file:line:column: message"; on an error nothing is written.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bridgegen.h"

namespace {

// Exit codes tell a caller what failed: 2 for a bad command line, 1 for an input that cannot be
// read, compiled or analyzed, or for output that cannot be written.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

void usage(std::ostream &os) {
  os << "usage: wendax-bridgegen [-I dir]... --package NAME [--bridge NAME] [--stamp TEXT]\n"
        "                        [--file-version A.B.C.D] -o DIR input.idl\n";
}

// Accepts identifiers joined by single dots. "a.b1" passes; "a..b" fails because the second dot
// stands where a segment should start, and "a.1b" fails because a digit does.
bool valid_package(const std::string &p) {
  if (p.empty() || p.front() == '.' || p.back() == '.') return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    bool start = i == 0 || p[i - 1] == '.';
    if (c == '.') {
      if (start) return false;
      continue;
    }
    // The casts matter: the character functions are undefined for negative values, which a plain
    // char can hold for bytes above 127.
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (!start && std::isdigit(static_cast<unsigned char>(c)))))
      return false;
  }
  return true;
}

bool valid_identifier(const std::string &s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Success is judged by `*err` still being empty at the end, so the caller must pass in an empty
// string. A repeated option overwrites its earlier value, except -I, which adds folders in the
// order given.
bool parse_args(int argc, char **argv, bridgegen::Options *o, std::string *err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument, whatever it looks like, and advances the loop's own `i` so that the
    // value is not parsed again as an option or input file.
    auto value = [&](std::string *dst) {
      if (i + 1 >= argc) {
        *err = "option " + a + " needs a value";
        return false;
      }
      *dst = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-I") {
      if (!value(&v)) return false;
      o->import_dirs.push_back(v);
    } else if (a.rfind("-I", 0) == 0) {
      // The joined form: "-Iinc" gives "inc". The exact "-I" has to be tested first, or it would
      // land here and add an empty folder name.
      o->import_dirs.push_back(a.substr(2));
    } else if (a == "-o") {
      if (!value(&o->out_dir)) return false;
    } else if (a == "--package") {
      if (!value(&o->package)) return false;
    } else if (a == "--bridge") {
      if (!value(&o->bridge_name)) return false;
    } else if (a == "--stamp") {
      if (!value(&o->stamp)) return false;
    } else if (a == "--file-version") {
      if (!value(&o->file_version)) return false;
    } else if (a == "-?" || a == "--help") {
      usage(std::cout);
      // Leaves before the checks below, so help works without an input file or the required
      // options.
      std::exit(kExitOk);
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
  // Only the first problem is reported. An empty package fails valid_package, which makes
  // --package mandatory, while an empty bridge name is let through.
  if (o->input.empty()) *err = "no input file";
  else if (o->out_dir.empty()) *err = "no output folder (-o)";
  else if (!valid_package(o->package)) *err = "--package needs a Java package name, got '" + o->package + "'";
  else if (!o->bridge_name.empty() && !valid_identifier(o->bridge_name))
    *err = "--bridge needs an identifier, got '" + o->bridge_name + "'";
  else if (o->stamp.size() > 200) *err = "--stamp is longer than 200 characters";
  return err->empty();
}

bool write_all(const std::string &dir, const bridgegen::Files &files, std::string *err) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto &[name, text] : files) {
    fs::path path = fs::path(dir) / name;
    // A folder that already exists is not an error here.
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      *err = "cannot create " + path.parent_path().string() + ": " + ec.message();
      return false;
    }
    // The temporary file sits beside its target, so the rename stays within one folder and
    // replaces an existing file in one step.
    std::string tmp = path.string() + ".tmp";
    {
      // Binary mode keeps line endings as generated. The enclosing block closes the stream before
      // the rename.
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(text.data(), static_cast<std::streamsize>(text.size()));
      if (!f) {
        *err = "cannot write " + tmp;
        return false;
      }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
      *err = "cannot write " + path.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  bridgegen::Options opt;
  std::string err;
  if (!parse_args(argc, argv, &opt, &err)) {
    std::cerr << "wendax-bridgegen: " << err << "\n";
    usage(std::cerr);
    return kExitUsage;
  }
  std::ifstream in(opt.input, std::ios::binary);
  if (!in) {
    std::cerr << opt.input << ":1:1: cannot open input file\n";
    return kExitError;
  }
  std::stringstream ss;
  // An empty input sets the fail state of `ss`, but str() still returns an empty string, which
  // goes to the compiler like any other text.
  ss << in.rdbuf();
  const std::string source = ss.str();
  wxidl::Result compiled;
  wxidl::Diagnostic diag;
  if (!wxidl::compile(opt.input, source, opt.import_dirs, &compiled, &diag)) {
    std::cerr << diag.text() << "\n";
    return kExitError;
  }
  // Has to run after compile, which supplies the libid, and before analyze, which receives `opt`.
  // An explicit empty --stamp counts as none.
  if (opt.stamp.empty()) {
    // Without a stamp, one derived from the IDL text: the library and the jar of one build agree.
    opt.stamp = wxtlb::guid_to_string(bridgegen::name_guid(compiled.lib.libid, source));
  }
  bridgegen::Bridge bridge;
  if (!bridgegen::analyze(opt, source, compiled, &bridge, &diag)) {
    std::cerr << diag.text() << "\n";
    return kExitError;
  }
  bridgegen::Files files;
  bridgegen::emit_cpp(bridge, files);
  bridgegen::emit_scripts(bridge, files);
  bridgegen::emit_typelib_source(bridge, files);
  bridgegen::emit_java(bridge, files);
  if (!write_all(opt.out_dir, files, &err)) {
    std::cerr << "wendax-bridgegen: " << err << "\n";
    return kExitError;
  }
  return kExitOk;
}
