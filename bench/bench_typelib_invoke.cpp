// A late-bound Invoke of a method with two long arguments through CreateStdDispatch, against
// the direct vtable call of the same method. Prints the ratio of the two times per call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#define WXBENCHTYPELIB_DEFINE_GUIDS
#include "bench_typelib_invoke.h"
#include "oleauto.h"
#include "wxp/com_ptr.h"
#include "ratio_reporter.h"

namespace {

class Adder final : public IAdder {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, IID_IAdder)) {
      *ppv = static_cast<IAdder *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Add(LONG a, LONG b, LONG *sum) override {
    *sum = a + b;
    return S_OK;
  }
};

Adder g_adder;
IAdder *volatile g_itf = &g_adder;  // volatile: the compiler cannot devirtualize the call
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

}  // namespace

int main(int argc, char **argv) {
  wxp::ComPtr<ITypeLib> tl;
  if (FAILED(LoadTypeLibEx(u"" WX_BENCH_TLB, REGKIND_NONE, tl.receive()))) {
    std::fprintf(stderr, "cannot load %s\n", WX_BENCH_TLB);
    return 1;
  }
  wxp::ComPtr<ITypeInfo> ti;
  wxp::ComPtr<IUnknown> unk;
  if (FAILED(tl->GetTypeInfoOfGuid(IID_IAdder, ti.receive())) ||
      FAILED(CreateStdDispatch(nullptr, static_cast<IAdder *>(&g_adder), ti.get(), unk.receive())) ||
      FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&g_disp)))) {
    std::fprintf(stderr, "cannot create the dispatch object\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double direct = reporter.time("BM_DirectVtableCall");
  double late = reporter.time("BM_LateBoundInvoke");
  if (direct > 0 && late > 0) std::printf("late-bound Invoke / direct vtable call: %.1f\n", late / direct);
  g_disp->Release();
  unk.reset();
  ti.reset();
  tl.reset();
  benchmark::Shutdown();
  return 0;
}
