// The C++ half of a bridge: the Java-to-COM stubs (one body per slot and shape, exported under
// the JNI name of every method that has them), the module source (tables, class map, exports),
// the registration scripts and the bridge's type library source.
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "bridgegen.h"

namespace bridgegen {
namespace {

// The text has a fixed width of 78 characters for a GUID with the standard field sizes, so with
// its terminator it fits the 96-byte buffer. The nested braces initialize the eight-byte array
// member.
std::string guid_initializer(const wxtlb::Guid &g) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{0x%08X, 0x%04X, 0x%04X, {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X}}",
                g.d1, g.d2, g.d3, g.d4[0], g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
  return buf;
}

// Gives the slash form the JVM uses inside class names and descriptors: "a.b.c" becomes "a/b/c".
// The export names go through jni_export instead, which turns dots into underscores.
std::string slashed(const std::string &package) {
  std::string s = package;
  for (char &c : s)
    if (c == '.') c = '/';
  return s;
}

// A C++ string literal of UTF-8 text as char16_t (the text is ASCII in practice; other
// characters are written as universal character names).
std::string u16_literal(const std::string &utf8) {
  // Decodes the UTF-8 by hand, one code point per pass. A sequence cut off at the end of the
  // string stops at the last byte present, and the step by n then ends the loop.
  std::string out = "u\"";
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) cp = c & 0x07, n = 4;
    else if (c >= 0xE0) cp = c & 0x0F, n = 3;
    else if (c >= 0xC0) cp = c & 0x1F, n = 2;
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // Must be tested before the printable range, which contains both characters: unescaped, a
    // quote would end the generated literal early and a backslash would start an escape.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out + "\"";
}

// Interface pointers, codes p and u, reach the stub as a jlong, which write_body turns back into a
// pointer with pointer_of. This must agree with the native declarations on the Java side, since
// the JVM binds by the short name without checking argument types.
const char *jni_arg_type(char code) {
  switch (code) {
    case 'i': return "jint";
    case 's': return "jstring";
    case 'v': return "jobject";
    default: return "jlong";  // p, u
  }
}

// Parameter types for the function pointer a stub calls through. Interfaces become plain void *
// because only the calling convention matters there; that is what lets methods taking different
// interfaces share one body.
const char *com_arg_type(char code) {
  switch (code) {
    case 'i': return "LONG";
    case 's': return "BSTR";
    case 'v': return "VARIANT";
    default: return "void *";
  }
}

const char *jni_result_type(char code) {
  switch (code) {
    case 'N': return "jint";
    case 'H': return "jshort";
    case 'S': return "jstring";
    case 'O': return "jobject";
    case '0': return "void";
    default: return "jlong";  // P, E
  }
}

// What a stub returns when an argument can't be converted or the call fails. The empty string
// stands for void and makes write_body emit a bare "return;".
const char *failure_value(char code) {
  switch (code) {
    case 'S':
    case 'O': return "nullptr";
    case '0': return "";
    default: return "0";
  }
}

// Serves both as the key that removes duplicate bodies and as the alias target of the exports, so
// whatever changes the generated body must also show in this name. Slot 9 with shape (siv)P gives
// wxb_s9_siv_P; interface names are left out on purpose, as they don't affect the body.
std::string body_name(const Method &m) {
  std::string s = "wxb_s" + std::to_string(m.slot) + "_";
  for (const Param &p : m.params) s += p.code;
  return s + "_" + m.result;
}

// The named form heads a body definition, the unnamed one an alias declaration; both come from
// here so that their types can't drift apart. The jclass parameter means the Java methods are
// static, with the COM object passed explicitly as the first jlong.
std::string jni_signature(const Method &m, bool named) {
  std::string s = named ? "JNIEnv *env, jclass, jlong self" : "JNIEnv *, jclass, jlong";
  for (size_t i = 0; i < m.params.size(); ++i) {
    s += ", ";
    s += jni_arg_type(m.params[i].code);
    if (named) s += " a" + std::to_string(i);
  }
  return s;
}

// Writes argument conversions straight to the stream while collecting the function pointer type
// and the call's arguments in two strings, which are used once all parameters have been seen. For
// slot 8, (si)N, the type ends as (void *, BSTR, LONG, LONG *) and the arguments as
// pointer_of(self), a0_.get(), static_cast<LONG>(a1), &result.
void write_body(std::ostream &os, const Method &m) {
  const std::string fail = failure_value(m.result);
  const std::string ret_fail = fail.empty() ? "return;" : "return " + fail + ";";
  os << "// slot " << m.slot << ", shape " << m.shape() << "\n";
  os << "extern \"C\" WXB_BODY " << jni_result_type(m.result) << " JNICALL " << body_name(m) << "("
     << jni_signature(m, true) << ") {\n";
  // The first void * is the object's own pointer, which a COM method receives ahead of its
  // declared parameters. Type and argument list must grow in step from here on.
  std::string fn = "HRESULT(STDMETHODCALLTYPE *)(void *";
  std::string args = "pointer_of(self)";
  for (size_t i = 0; i < m.params.size(); ++i) {
    const std::string a = "a" + std::to_string(i);
    char c = m.params[i].code;
    fn += ", ";
    fn += com_arg_type(c);
    switch (c) {
      case 's':
        // The converted copy is named a0_ beside the JNI argument a0. If the conversion fails, the
        // stub returns before the COM method is called.
        os << "  wxp::ScopedBstr " << a << "_;\n  if (!bstr_argument(env, " << a << ", " << a << "_)) " << ret_fail << "\n";
        args += ", " + a + "_.get()";
        break;
      case 'v':
        os << "  wxp::ScopedVariant " << a << "_;\n  if (!variant_argument(env, " << a << ", " << a << "_)) " << ret_fail
           << "\n";
        // The dereference is needed because the method takes its VARIANT by value, as com_arg_type
        // declares it.
        args += ", *" + a + "_.get()";
        break;
      case 'i': args += ", static_cast<LONG>(" + a + ")"; break;
      default: args += ", pointer_of(" + a + ")"; break;
    }
  }
  // A result adds one trailing out-parameter to the type and the arguments. Plain results start at
  // zero or null, so the variable is defined even if the callee fails without writing it. Shape 0
  // adds nothing.
  switch (m.result) {
    case 'N': os << "  LONG result = 0;\n"; fn += ", LONG *"; args += ", &result"; break;
    case 'H': os << "  SHORT result = 0;\n"; fn += ", SHORT *"; args += ", &result"; break;
    case 'S': os << "  wxp::ScopedBstr result;\n"; fn += ", BSTR *"; args += ", result.receive()"; break;
    case 'O': os << "  wxp::ScopedVariant result;\n"; fn += ", VARIANT *"; args += ", result.receive()"; break;
    case 'P': os << "  void *result = nullptr;\n"; fn += ", void **"; args += ", &result"; break;
    case 'E': os << "  IUnknown *result = nullptr;\n"; fn += ", IUnknown **"; args += ", &result"; break;
    default: break;
  }
  fn += ")";
  os << "  HRESULT hr = slot<" << fn << ">(self, " << m.slot << ")(" << args << ");\n";
  // Enumerations hand the HRESULT on to enumerator_result together with the pointer, so the common
  // failure test is skipped. This branch therefore has to close the function body itself.
  if (m.result == 'E') {
    os << "  return enumerator_result(env, hr, result);\n}\n\n";
    return;
  }
  // The failure test comes before the result is converted, so out-values of a failed call are not
  // passed on to Java.
  os << "  if (FAILED(hr)) {\n    raise(env, hr);\n    " << ret_fail << "\n  }\n";
  switch (m.result) {
    case 'N':
    case 'H': os << "  return result;\n"; break;
    case 'S': os << "  return string_result(env, result.get());\n"; break;
    case 'O': os << "  return object_result(env, result.get());\n"; break;
    case 'P': os << "  return handle_of(result);\n"; break;
    default: break;
  }
  os << "}\n\n";
}


// The COM proxy class of interface `i`: each model method is one call of the support's
// algorithm with its method index, its result and its arguments.
void write_proxy(std::ostream &os, const Bridge &b, const Interface &i, const std::map<std::string, size_t> &records) {
  // Record numbers are positions in kInterfaces, which follows definition order and not the order
  // of b.interfaces. Lookups with at() throw if the model names an interface that has no record,
  // instead of silently generating a wrong number.
  const size_t own = records.at(i.name);
  os << "// " << i.name << "Proxy: " << i.methods.size() << " methods.\n"
     << "class " << i.name << "Proxy : public Proxy<::" << i.name << ", " << own << "> {\n public:\n";
  for (const Method &m : i.methods) {
    std::string params, args;
    for (size_t k = 0; k < m.params.size(); ++k) {
      const Param &p = m.params[k];
      const std::string a = "a" + std::to_string(k);
      // Only params needs this test. Each piece of args starts with its own comma, because in the
      // generated call it follows the method index and the result descriptor.
      if (!params.empty()) params += ", ";
      switch (p.code) {
        case 'i': params += "LONG " + a; args += ", " + a; break;
        case 's': params += "BSTR " + a; args += ", " + a; break;
        case 'v': params += "VARIANT " + a; args += ", VariantArg{&" + a + "}"; break;
        // A u argument names no model interface, so there is no record to look up and
        // kGenericRecord takes its place.
        case 'u': params += "IUnknown *" + a; args += ", InterfaceArg{" + a + ", kGenericRecord}"; break;
        default:
          params += "::" + p.iface + " *" + a;
          // The record number tells the support code which model interface the pointer has. An
          // interface in third place in record_order is written as InterfaceArg{a0, 2}.
          args += ", InterfaceArg{" + a + ", " + std::to_string(records.at(p.iface)) + "}";
          break;
      }
    }
    std::string result;
    // The result goes last in the C++ signature but before the arguments in call(). The empty test
    // avoids a leading comma for methods without parameters.
    auto out_param = [&](const std::string &type) { params += (params.empty() ? "" : ", ") + type + " result"; };
    switch (m.result) {
      case 'N': out_param("LONG *"); result = "IntResult{result}"; break;
      case 'H': out_param("SHORT *"); result = "ShortResult{result}"; break;
      case 'S': out_param("BSTR *"); result = "StringResult{result}"; break;
      case 'O': out_param("VARIANT *"); result = "ObjectResult{result}"; break;
      case 'E': out_param("IUnknown **"); result = "EnumerationResult{result}"; break;
      case 'P':
        out_param("::" + m.result_iface + " **");
        // Refers to the kClsid_ and kIid_ constants that emit_cpp writes near the top of the
        // module source, so they must stay ahead of the proxy classes.
        result = "InterfaceResult{reinterpret_cast<void **>(result), &kClsid_" + m.result_iface + "Proxy, &kIid_" +
                 m.result_iface + "}";
        break;
      default: result = "NoResult{}"; break;
    }
    // A dual interface starts with three IUnknown and four IDispatch slots, so its first own
    // method is in slot 7 and gets index 0; slot 9 gets index 2. For the index to match a row of
    // kMethods_, the methods must be listed in slot order without gaps.
    os << "  HRESULT STDMETHODCALLTYPE " << m.name << "(" << params << ") override {  // slot " << m.slot << ", "
       << m.shape() << "\n    return call(" << (m.slot - 7) << ", " << result << args << ");\n  }\n";
  }
  os << "};\n\n";
  (void)b;
}

const char *kHeader = "// Generated by wendax-bridgegen from ";

}  // namespace

// Underscore is the separator in JNI names, so a real one is escaped as _1: package "a.b_c" gives
// a_b_1c. Other special characters become _0 and four hex digits, so '$' gives _00024. The
// argument signature is not part of the short name, so overloads would share one export.
std::string jni_export(const std::string &package, const std::string &cls, const std::string &method) {
  auto mangle = [](const std::string &s, bool dots) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '.' && dots) out += '_';
      else if (c == '_') out += "_1";
      else if (std::isalnum(c)) out += static_cast<char>(c);
      else {
        char buf[8];
        // Six characters and the terminator, which fits the eight-byte buffer.
        std::snprintf(buf, sizeof buf, "_0%04x", c);
        out += buf;
      }
    }
    return out;
  };
  return "Java_" + mangle(package, true) + "_" + mangle(cls, false) + "_" + mangle(method, false);
}

void emit_cpp(const Bridge &b, Files &files) {
  // --- stubs ---
  std::ostringstream s;
  s << kHeader << b.library << ".idl: the Java-to-COM stubs of " << b.name << ".\n"
    << "// One body per vtable slot and shape; every method with that slot and shape is exported under\n"
    << "// its JNI name as an alias of the body.\n"
    << "#include \"wendax/bridge_support.h\"\n\n"
    << "#define WXB_BODY __attribute__((visibility(\"hidden\")))\n\n"
    << "using namespace wendax::bridge;\n\n";
  // insert() reports true only for a name not seen before, so a body is written at its first use.
  // If two interfaces both have a (s)N method in slot 7, the result is one body and two exports.
  std::set<std::string> bodies;
  size_t exports = 0;
  for (const Interface &i : b.interfaces)
    for (const Method &m : i.methods)
      if (bodies.insert(body_name(m)).second) write_body(s, m);
  s << "// The exports, " << "by interface.\n";
  for (const Interface &i : b.interfaces) {
    s << "\n// " << i.name << "\n";
    for (const Method &m : i.methods) {
      // The alias attribute needs a target defined in the same translation unit under exactly this
      // symbol name, which is why bodies are extern "C" and live in the same source. The bodies
      // are hidden, leaving the JNI names as the visible symbols.
      s << "extern \"C\" JNIEXPORT " << jni_result_type(m.result) << " JNICALL "
        << jni_export(b.package, i.name + "JNI", m.name) << "(" << jni_signature(m, false)
        << ") __attribute__((alias(\"" << body_name(m) << "\")));\n";
      ++exports;
    }
  }
  s << "\n// " << exports << " exports, " << bodies.size() << " bodies.\n";
  files[b.name + "_stubs.cpp"] = s.str();

  // --- module ---
  std::ostringstream m;
  const std::string pkg = slashed(b.package);
  m << kHeader << b.library << ".idl: the module frame of " << b.name << ".\n"
    << "#define WENDAXRTLIB_DEFINE_GUIDS  // IID_IWendaxBridge is defined here\n"
    << "#include \"wendax/bridge_proxy.h\"\n"
    << "#include \"" << b.model_header << "\"\n\n"
    << "namespace {\n\n"
    << "using wendax::bridge::InterfaceDescriptor;\n"
    << "using wendax::bridge::MethodDescriptor;\n\n"
    << "const GUID kLibid = " << guid_initializer(b.libid) << ";  // " << b.name << "Lib\n"
    << "const CLSID kClsidModule = " << guid_initializer(b.module_clsid) << ";  // " << b.name << "\n";
  // These constants are referred to by name in the interface table, the proxy classes and the
  // class map, all of which come later in the generated source.
  for (const Interface &i : b.interfaces) {
    m << "const IID kIid_" << i.name << " = " << guid_initializer(i.iid) << ";\n"
      << "const CLSID kClsid_" << i.name << "Proxy = " << guid_initializer(i.proxy_clsid) << ";\n";
  }
  m << "\n";
  // Builds JVM descriptors from shape codes. The letters differ between the two: result H is the
  // JVM's S, while result S is a String. With package a.b, (siv)P returning Foo becomes
  // (Ljava/lang/String;ILjava/lang/Object;)La/b/Foo;.
  auto java_type = [&](char code, const std::string &iface) -> std::string {
    switch (code) {
      case 'i':
      case 'N': return "I";
      case 'H': return "S";
      case 's':
      case 'S': return "Ljava/lang/String;";
      case 'v':
      case 'u':
      case 'O': return "Ljava/lang/Object;";
      case 'E': return "Ljava/util/Enumeration;";
      case '0': return "V";
      default: return "L" + pkg + "/" + iface + ";";
    }
  };
  for (const Interface &i : b.interfaces) {
    m << "const MethodDescriptor kMethods_" << i.name << "[] = {\n";
    for (const Method &x : i.methods) {
      std::string d = "(";
      for (const Param &p : x.params) d += java_type(p.code, p.iface);
      d += ")" + java_type(x.result, x.result_iface);
      m << "    {\"" << x.name << "\", \"" << d << "\"},  // slot " << x.slot << "\n";
    }
    m << "};\n";
  }
  m << "\n// In the order records are built and registered.\nconst InterfaceDescriptor kInterfaces[] = {\n";
  // An interface's position in this loop becomes its record number. With record_order {2, 0, 1},
  // interfaces[2] is record 0 and interfaces[0] is record 1.
  for (size_t r : b.record_order) {
    const Interface &i = b.interfaces[r];
    m << "    {\"" << pkg << "/" << i.name << "\", \"" << pkg << "/" << i.name << "Proxy\", &kIid_" << i.name
      << ", &kClsid_" << i.name << "Proxy, kMethods_" << i.name << ", std::size(kMethods_" << i.name << ")},\n";
  }
  m << "};\n\n"
    << "const GUID kModelLibid = " << guid_initializer(b.model_libid) << ";  // " << b.library << "\n"
    << "std::atomic<ITypeInfo *> g_typeInfos[std::size(kInterfaces)];\n\n"
    << "// The COM proxy classes.\n"
    << "using namespace wendax::bridge;\n\n";
  {
    // Inverts record_order into name to record number. It must walk the same order as the
    // kInterfaces table above, or the numbers built into the proxies would select the wrong
    // descriptors.
    std::map<std::string, size_t> records;
    for (size_t k = 0; k < b.record_order.size(); ++k) records[b.interfaces[b.record_order[k]].name] = k;
    for (const Interface &i : b.interfaces) write_proxy(m, b, i, records);
  }
  m << "// The object map: the module class, then the proxy classes; resource 101 onwards are their scripts.\n"
    << "const wxp::com::ClassEntry kClasses[] = {\n"
    << "    {&kClsidModule, &wxp::com::Creator<wendax::bridge::BridgeModule>::create, nullptr, 101, u\"" << b.name
    << "." << b.name << ".1\", u\"" << b.name << " Class\"},\n";
  // These numbers must match the script files from emit_scripts, which counts from 101 through the
  // same sequence: the module class first, then the proxies in the order of b.interfaces.
  // Reordering one side alone would register classes with each other's scripts.
  int resource = 102;
  for (const Interface &i : b.interfaces) {
    m << "    {&kClsid_" << i.name << "Proxy, &wxp::com::Creator<" << i.name << "Proxy>::create, nullptr, " << resource++ << ", u\""
      << b.name << "." << i.name << "Proxy.1\", u\"" << i.name << "Proxy Class\"},\n";
  }
  // In the generated DllMain, the cached type infos are released before the module is terminated,
  // and init runs on process attach. The descriptor is defined after the unnamed namespace closes,
  // under its qualified name, as it belongs to wendax::bridge.
  m << "};\n\n"
    << "wxp::com::Module g_module(kClasses, &kLibid);\n\n"
    << "}  // namespace\n\n"
    << "const wendax::bridge::BridgeDescriptor wendax::bridge::kBridge = {" << u16_literal(b.name) << ", "
    << u16_literal(b.stamp) << ", kInterfaces, std::size(kInterfaces), &kModelLibid, " << b.model_major << ", "
    << b.model_minor << ", g_typeInfos};\n\n"
    << "WXP_MODULE_EXPORTS(g_module)\n\n"
    << "BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {\n"
    << "  if (reason == DLL_PROCESS_ATTACH) {\n    g_module.init(instance);\n    DisableThreadLibraryCalls(instance);\n  }\n"
    << "  if (reason == DLL_PROCESS_DETACH) {\n    wendax::bridge::release_type_infos();\n    g_module.term();\n  }\n"
    << "  return TRUE;\n}\n\n"
    << "extern \"C\" JNIEXPORT void JNICALL " << jni_export(b.package, b.name + "ObjectProxy", "initializeProxyInfo")
    << "(JNIEnv *env, jclass) {\n  wendax::bridge::initialize_proxy_info(env);\n}\n\n"
    << "extern \"C\" JNIEXPORT jlong JNICALL " << jni_export(b.package, b.name + "ObjectProxy", "getUniDirBridgeHandle")
    << "(JNIEnv *, jclass) {\n  return 0;  // no handle for the runtime's unidirectional initialization\n}\n";
  files[b.name + "_module.cpp"] = m.str();
}

void emit_scripts(const Bridge &b, Files &files) {
  // Same order as kClasses in the module source, since a script's number comes from its position
  // here: 101 for the module class, 102 for the first proxy.
  std::vector<std::string> names = {b.name};
  for (const Interface &i : b.interfaces) names.push_back(i.name + "Proxy");
  const std::string libid = wxtlb::guid_to_string(b.libid);
  std::ostringstream list;
  int id = 101;
  for (const std::string &n : names) {
    // For a bridge B this gives B.B for the module class and B.FooProxy for the proxy of Foo. With
    // ".1" added it has to equal the versioned name in the class map.
    const std::string prog = b.name + "." + n;
    std::ostringstream s;
    // Registrar script syntax: NoRemove keeps the shared CLSID key when the class is unregistered,
    // while ForceRemove clears the class's own key before writing it again. %CLSID% and %MODULE%
    // are placeholders to be replaced at registration, so they are written out literally.
    s << "HKCR\n{\n"
      << "\t" << prog << ".1 = s '" << n << " Class'\n\t{\n\t\tCLSID = s '%CLSID%'\n\t}\n"
      << "\t" << prog << " = s '" << n << " Class'\n\t{\n\t\tCLSID = s '%CLSID%'\n\t\tCurVer = s '" << prog << ".1'\n\t}\n"
      << "\tNoRemove CLSID\n\t{\n"
      << "\t\tForceRemove %CLSID% = s '" << n << " Class'\n\t\t{\n"
      << "\t\t\tProgID = s '" << prog << ".1'\n"
      << "\t\t\tVersionIndependentProgID = s '" << prog << "'\n"
      << "\t\t\tForceRemove 'Programmable'\n"
      << "\t\t\tInprocServer32 = s '%MODULE%'\n\t\t\t{\n\t\t\t\tval ThreadingModel = s 'both'\n\t\t\t}\n"
      << "\t\t\t'TypeLib' = s '" << libid << "'\n"
      << "\t\t}\n\t}\n}\n";
    const std::string file = "scripts/" + std::to_string(id) + ".rgs";
    files[file] = s.str();
    // Ties the resource number to its script, so the number in the file name and the one in this
    // list come from the same counter.
    list << "REGISTRY " << id << " " << file << "\n";
    ++id;
  }
  files["resources.txt"] = list.str();
}

void emit_typelib_source(const Bridge &b, Files &files) {
  // Escapes quotes and backslashes so that the stamp can't end the IDL string early.
  auto idl_string = [](const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  // Drops the first and last character, the braces of the registry form, because uuid() takes the
  // bare digits. The registration scripts use the braced string unchanged.
  auto bare = [](const wxtlb::Guid &g) {
    std::string s = wxtlb::guid_to_string(g);
    return s.substr(1, s.size() - 2);
  };
  std::ostringstream s;
  // The model's type library is imported so that the coclasses below can name its interfaces
  // without declaring them again.
  s << kHeader << b.library << ".idl: the type library of " << b.name << ".\n"
    << "[\n  uuid(" << bare(b.libid) << "),\n  version(1.0),\n  lcid(1033),\n  helpstring(\"" << b.name
    << " 1.0 Type Library\")\n]\n"
    << "library " << b.name << "Lib\n{\n"
    << "  importlib(\"stdole2.tlb\");\n  importlib(\"WendaxRT.tlb\");\n  importlib(\"" << b.library << ".tlb\");\n\n"
    << "  [dllname(\"" << b.name << "\")]\n  module " << b.name << "Version\n  {\n    const LPSTR " << b.name
    << "Version = " << idl_string(b.stamp) << ";\n  };\n\n"
    << "  [\n    uuid(" << bare(b.module_clsid) << "),\n    helpstring(\"" << b.name << " Class\")\n  ]\n"
    << "  coclass " << b.name << "\n  {\n    [default] interface IWendaxBridge;\n  };\n";
  // Each coclass carries the same CLSID as the kClsid_ constant in the module source and names the
  // model interface as its default, so type library and class map describe the same proxy.
  for (const Interface &i : b.interfaces) {
    s << "\n  [\n    uuid(" << bare(i.proxy_clsid) << "),\n    helpstring(\"" << i.name << " Class\")\n  ]\n"
      << "  coclass " << i.name << "Proxy\n  {\n    [default] interface " << i.name << ";\n  };\n";
  }
  s << "};\n";
  files[b.name + "Lib.idl"] = s.str();
}

}  // namespace bridgegen
