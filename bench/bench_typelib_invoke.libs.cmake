# The benchmark's type library and header, compiled by wendax-idl; the called object in a
# translation unit of its own; the IDL front end for the interfaces of many methods it builds.
wx_idl(${name} IDL ${CMAKE_CURRENT_SOURCE_DIR}/bench_typelib_invoke.idl
       TLB ${CMAKE_CURRENT_BINARY_DIR}/bench_typelib_invoke.tlb
       HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/bench_typelib_invoke.h)
target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/adder_object.cpp)
target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(${name} PRIVATE WX_BENCH_TLB="${CMAKE_CURRENT_BINARY_DIR}/bench_typelib_invoke.tlb"
                           WX_BENCH_SHARE="${WX_DIST_SHARE}" WX_BENCH_DIR="${CMAKE_BINARY_DIR}/bench")
set(WX_BENCH_LIBS wx_idl_core)
