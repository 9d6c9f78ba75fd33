// wendax-bridgegen: a library of dual interfaces, compiled by the platform's IDL front end, to a
// two-way Java/COM bridge. The model below is what every output is written from.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "idl.h"

namespace bridgegen {

// Shape codes of parameters and results, as the stubs and proxies name them:
//   arguments  i int (long)   s String (BSTR)   p model interface (pointer)   v Object (VARIANT)
//              u Object (IUnknown*)
//   results    N int (long*)  H short (short*)  S String (BSTR*)  O Object (VARIANT*)
//              P model interface (pointer to pointer)  E Enumeration (IUnknown**)  0 void
struct Param {
  char code = 0;
  std::string name;   // Java parameter name
  std::string iface;  // the model interface, for code 'p'
};

struct Method {
  std::string name;
  int slot = 0;
  std::vector<Param> params;
  char result = '0';
  std::string result_iface;  // for code 'P'
  std::string shape() const;  // "(siv)P"
};

struct Interface {
  std::string name;
  wxtlb::Guid iid;
  wxtlb::Guid proxy_clsid;  // the bridge's COM proxy coclass
  std::vector<Method> methods;
  wxidl::SourceLoc decl;
};

struct Bridge {
  std::string library;  // the model's type library, "Quarn_COM"
  wxtlb::Guid model_libid;
  uint16_t model_major = 0, model_minor = 0;
  std::string model_header;  // the C++ header wendax-idl writes of the model, "Quarn_COM_h.h"
  std::string name;  // "Quarn_COMBridge"
  std::string package;  // "com.halvex.tolvik.quarn.client.wendax"
  std::string stamp;
  std::string file_version;  // "2003.6.15.5122"
  wxtlb::Guid libid;         // the bridge's own type library
  wxtlb::Guid module_clsid;  // the module class
  std::vector<Interface> interfaces;  // type library order: proxy classes, scripts, class map
  std::vector<size_t> record_order;   // indexes into interfaces, in definition order
};

struct Options {
  std::string input;
  std::vector<std::string> import_dirs;
  std::string out_dir;
  std::string package;
  std::string bridge_name;  // default: <library>Bridge
  std::string stamp;        // default: derived from the IDL text
  std::string file_version = "1.0.0.0";
};

// Checks the compiled library against what the bridge supports and builds the model. False with a
// located message ("file:line:column: message") on the first refusal.
bool analyze(const Options &o, const std::string &source, const wxidl::Result &compiled, Bridge *out,
             wxidl::Diagnostic *diag);

// A name-based GUID (RFC 4122 version 5, SHA-1) of `name` in the namespace `ns`: the bridge's own
// identifiers are derived from the model's library identifier, so that every build agrees.
wxtlb::Guid name_guid(const wxtlb::Guid &ns, const std::string &name);

// The files of a bridge: relative path -> contents.
using Files = std::map<std::string, std::string>;
void emit_cpp(const Bridge &b, Files &files);
void emit_java(const Bridge &b, Files &files);
void emit_typelib_source(const Bridge &b, Files &files);
void emit_scripts(const Bridge &b, Files &files);

// The JNI short name of a Java method: Java_<package and class, mangled>_<method, mangled>.
std::string jni_export(const std::string &package, const std::string &cls, const std::string &method);

}  // namespace bridgegen
