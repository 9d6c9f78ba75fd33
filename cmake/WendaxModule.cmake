# Module libraries: shared libraries of the system with the DllMain convention and resources
# embedded by a build step (see platform/include/wxp/kernel_module.h).
add_subdirectory(${CMAKE_SOURCE_DIR}/platform/src-static ${CMAKE_BINARY_DIR}/platform/src-static)
set(WX_RC_EXECUTABLE wxrc)
set(WX_DLLMAIN_TARGET wendax::dllmain)
set(WX_PLATFORM_TARGET wendaxplatform)
include(WendaxModuleFunctions)
