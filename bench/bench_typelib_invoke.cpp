// Late binding through type information: IDispatch::Invoke of a method with two long arguments
// through CreateStdDispatch against the direct vtable call of the same method (an indirect call
// the compiler cannot devirtualize); GetIDsOfNames of the first and the last member of
// interfaces of 10, 100 and 1,000 methods; Invoke of the first and the last of 1,000 methods.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#define WXBENCHTYPELIB_DEFINE_GUIDS
#include "adder_object.h"
#include "idl.h"
#include "oleauto.h"
#include "ratio_reporter.h"
#include "wxp/com_ptr.h"
#include "wxp/utf.h"

namespace {

IAdder *volatile g_itf = nullptr;  // volatile: read anew at every call
IDispatch *g_disp = nullptr;

void BM_DirectVtableCall(benchmark::State &state) {
  LONG a = 1, b = 2, sum = 0;
  for (auto _ : state) {
    IAdder *p = g_itf;
    HRESULT hr = p->Add(a, b, &sum);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DirectVtableCall);

void BM_LateBoundInvoke(benchmark::State &state) {
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4;  // b (arguments are reversed)
  args[0].lVal = 2;
  args[1].vt = VT_I4;  // a
  args[1].lVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  VARIANT result;
  for (auto _ : state) {
    VariantInit(&result);
    HRESULT hr = g_disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(result.lVal);
  }
  if (result.lVal != 3) state.SkipWithError("wrong result");
}
BENCHMARK(BM_LateBoundInvoke);

// ---------------------------------------------------------------------------------------------
// Interfaces of many methods M0..Mn-1, each HRESULT Mi([in] long a, [out, retval] long *r).

constexpr int kSizes[] = {10, 100, 1000};
wxp::ComPtr<ITypeInfo> g_big[3];  // the dispatch halves, by size
IDispatch *g_big_disp = nullptr;  // over the interface of 1,000 methods

std::string big_idl(int methods) {
  std::ostringstream s;
  s << "[uuid(6b1b0b00-1111-4222-8333-44445555" << 6000 + methods << ")]\nlibrary Big" << methods
    << " {\n  importlib(\"stdole2.tlb\");\n  [uuid(6b1b0b01-1111-4222-8333-44445555" << 6000 + methods
    << "), dual]\n  interface IBig : IDispatch {\n";
  for (int i = 0; i < methods; ++i) s << "    HRESULT M" << i << "([in] long a, [out, retval] long *r);\n";
  s << "  };\n};\n";
  return s.str();
}

wxp::ComPtr<ITypeInfo> load_big(int methods, const std::string &folder) {
  wxidl::Result r;
  wxidl::Diagnostic d;
  if (!wxidl::compile("big.idl", big_idl(methods), {WX_BENCH_SHARE}, &r, &d)) {
    std::fprintf(stderr, "%s\n", d.text().c_str());
    return {};
  }
  const std::string file = folder + "/big" + std::to_string(methods) + ".tlb";
  const std::vector<uint8_t> bytes = wxtlb::serialize(r.lib);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  wxp::ComPtr<ITypeLib> tl;
  wxp::ComPtr<ITypeInfo> ti;
  if (SUCCEEDED(LoadTypeLibEx(wxp::utf8_to_utf16(file).c_str(), REGKIND_NONE, tl.receive())))
    tl->GetTypeInfo(0, ti.receive());
  return ti;
}

// An object of that interface: a hand-made vtable whose every method adds one to its argument.
HRESULT STDMETHODCALLTYPE big_qi(void *self, REFIID, void **ppv) {
  *ppv = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE big_count(void *) { return 1; }
HRESULT STDMETHODCALLTYPE big_method(void *, LONG a, LONG *r) {
  *r = a + 1;
  return S_OK;
}
struct BigObject {
  void **vtbl;
};
void *g_big_vtbl[7 + 1000];
BigObject g_big_object{g_big_vtbl};

void BM_GetIDsOfNames(benchmark::State &state) {
  const int size = kSizes[state.range(0)];
  const std::u16string name = u"M" + wxp::utf8_to_utf16(std::to_string(state.range(1) ? size - 1 : 0));
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  ITypeInfo *ti = g_big[state.range(0)].get();
  MEMBERID id = 0;
  for (auto _ : state) {
    HRESULT hr = ti->GetIDsOfNames(names, 1, &id);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(id);
  }
  if (id == MEMBERID_NIL) state.SkipWithError("name not found");
}
BENCHMARK(BM_GetIDsOfNames)->ArgsProduct({{0, 1, 2}, {0, 1}});

void BM_InvokeOfMany(benchmark::State &state) {
  ITypeInfo *ti = g_big[2].get();
  const std::u16string name = u"M" + wxp::utf8_to_utf16(std::to_string(state.range(0) ? 999 : 0));
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  MEMBERID id = 0;
  ti->GetIDsOfNames(names, 1, &id);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 41;
  DISPPARAMS dp{&arg, nullptr, 1, 0};
  VARIANT result;
  for (auto _ : state) {
    VariantInit(&result);
    HRESULT hr = g_big_disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
  }
  if (result.lVal != 42) state.SkipWithError("wrong result");
}
BENCHMARK(BM_InvokeOfMany)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char **argv) {
  g_itf = bench_adder();
  wxp::ComPtr<ITypeLib> tl;
  if (FAILED(LoadTypeLibEx(u"" WX_BENCH_TLB, REGKIND_NONE, tl.receive()))) {
    std::fprintf(stderr, "cannot load %s\n", WX_BENCH_TLB);
    return 1;
  }
  wxp::ComPtr<ITypeInfo> ti;
  wxp::ComPtr<IUnknown> unk, big_unk;
  if (FAILED(tl->GetTypeInfoOfGuid(IID_IAdder, ti.receive())) ||
      FAILED(CreateStdDispatch(nullptr, g_itf, ti.get(), unk.receive())) ||
      FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&g_disp)))) {
    std::fprintf(stderr, "cannot create the dispatch object\n");
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    g_big[i] = load_big(kSizes[i], WX_BENCH_DIR);
    if (!g_big[i]) {
      std::fprintf(stderr, "cannot build the interface of %d methods\n", kSizes[i]);
      return 1;
    }
  }
  g_big_vtbl[0] = reinterpret_cast<void *>(&big_qi);
  g_big_vtbl[1] = g_big_vtbl[2] = reinterpret_cast<void *>(&big_count);
  for (int i = 3; i < 7 + 1000; ++i) g_big_vtbl[i] = reinterpret_cast<void *>(&big_method);
  if (FAILED(CreateStdDispatch(nullptr, &g_big_object, g_big[2].get(), big_unk.receive())) ||
      FAILED(big_unk->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&g_big_disp)))) {
    std::fprintf(stderr, "cannot create the dispatch object of 1,000 methods\n");
    return 1;
  }
  wxbench::initialize(argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  using wxbench::print_ratio;
  print_ratio("late-bound Invoke / direct vtable call", reporter.time_ratio("BM_LateBoundInvoke", "BM_DirectVtableCall"),
              "<=", 15);
  print_ratio("GetIDsOfNames, last / first of 1,000 methods",
              reporter.time_ratio("BM_GetIDsOfNames/2/1", "BM_GetIDsOfNames/2/0"), "<=", 2);
  print_ratio("GetIDsOfNames, first of 1,000 / first of 10 methods",
              reporter.time_ratio("BM_GetIDsOfNames/2/0", "BM_GetIDsOfNames/0/0"), "<=", 2);
  print_ratio("Invoke, last / first of 1,000 methods", reporter.time_ratio("BM_InvokeOfMany/1", "BM_InvokeOfMany/0"),
              "<=", 2);
  g_disp->Release();
  g_big_disp->Release();
  big_unk.reset();
  unk.reset();
  for (auto &t : g_big) t.reset();
  ti.reset();
  tl.reset();
  benchmark::Shutdown();
  return 0;
}
