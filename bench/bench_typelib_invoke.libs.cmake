# The benchmark's type library and header, compiled by wendax-idl.
wx_idl(${name} IDL ${CMAKE_CURRENT_SOURCE_DIR}/bench_typelib_invoke.idl
       TLB ${CMAKE_CURRENT_BINARY_DIR}/bench_typelib_invoke.tlb
       HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/bench_typelib_invoke.h)
target_compile_definitions(${name} PRIVATE WX_BENCH_TLB="${CMAKE_CURRENT_BINARY_DIR}/bench_typelib_invoke.tlb")
set(WX_BENCH_LIBS)
