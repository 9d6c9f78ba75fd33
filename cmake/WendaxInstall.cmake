# Installation: `cmake --install build --prefix DIR` lays the product out as build/dist/ does
# (bin/ programs and shared libraries side by side, lib/ jars, share/ type libraries, examples
# and man pages), plus include/wendax/ with the platform's public headers and the runtime's
# bridge contract, and lib/cmake/Wendax/ and lib/pkgconfig/ for C++ users.
#
# What is installed follows from where a target's output goes: every program and shared library
# built into dist/bin and every jar built into dist/lib or dist/share is installed beside its
# siblings by wx_install_dist_targets() at the end of the top-level CMakeLists.txt, so that a new
# target of the installation tree needs no install lines of its own. Shared libraries there get a
# versioned SONAME. Runpaths are $ORIGIN, so the tree works from any prefix.
include(CMakePackageConfigHelpers)

set(WX_INSTALL_INCLUDE include/wendax)
set(WX_INSTALL_CMAKE lib/cmake/Wendax)
set(WX_INSTALL_HOST_TOOLS lib/wendax)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)

# Every buildsystem target of a folder and the folders below it.
function(_wx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _wx_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The output folder of a target, as the build resolves it.
function(_wx_output_dir target kind out)
  get_target_property(dir ${target} ${kind}_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_${kind}_OUTPUT_DIRECTORY})
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

function(wx_install_dist_targets)
  _wx_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      _wx_output_dir(${t} LIBRARY dir)
      if(dir STREQUAL WX_DIST_BIN)
        set_target_properties(${t} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
      endif()
    endif()
    get_target_property(done ${t} WX_INSTALLED)
    if(done)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      _wx_output_dir(${t} RUNTIME dir)
      if(dir STREQUAL WX_DIST_BIN)
        install(TARGETS ${t} RUNTIME DESTINATION bin)
      endif()
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      _wx_output_dir(${t} LIBRARY dir)
      if(dir STREQUAL WX_DIST_BIN)
        install(TARGETS ${t} LIBRARY DESTINATION bin NAMELINK_COMPONENT Runtime)
      endif()
    elseif(type STREQUAL "UTILITY")
      # add_jar targets name their jar in JAR_FILE.
      get_target_property(jar ${t} JAR_FILE)
      if(jar)
        file(RELATIVE_PATH rel ${WX_DIST} ${jar})
        if(NOT rel MATCHES "^\\.\\.")
          get_filename_component(rel_dir ${rel} DIRECTORY)
          install(FILES ${jar} DESTINATION ${rel_dir})
          get_target_property(extra ${t} WX_INSTALL_FILES)
          if(extra)
            install(FILES ${extra} DESTINATION ${rel_dir})
          endif()
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# The platform library and the build programs a C++ user builds with, exported as Wendax::*.
function(wx_install_exported)
  cmake_parse_arguments(E "" "" "TARGETS;PROGRAMS;HOST_TOOLS" ${ARGN})
  install(TARGETS ${E_TARGETS} EXPORT WendaxTargets
    RUNTIME DESTINATION bin
    LIBRARY DESTINATION bin
    ARCHIVE DESTINATION ${WX_INSTALL_HOST_TOOLS}
    INCLUDES DESTINATION ${WX_INSTALL_INCLUDE})
  install(TARGETS ${E_PROGRAMS} EXPORT WendaxTargets RUNTIME DESTINATION bin)
  install(TARGETS ${E_HOST_TOOLS} EXPORT WendaxTargets RUNTIME DESTINATION ${WX_INSTALL_HOST_TOOLS})
  set_target_properties(${E_TARGETS} ${E_PROGRAMS} ${E_HOST_TOOLS} PROPERTIES WX_INSTALLED ON)
endfunction()

# The package files: Wendax::platform, Wendax::dllmain, Wendax::rt_headers, the programs
# wendax-idl and wxrc, and the functions wx_idl, wx_embed_resources and wx_add_module_library.
function(wx_install_package)
  install(EXPORT WendaxTargets NAMESPACE Wendax:: DESTINATION ${WX_INSTALL_CMAKE} FILE WendaxTargets.cmake)
  set(WX_PKG_BIN bin)
  set(WX_PKG_SHARE share)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/WendaxConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/WendaxConfig.cmake
    INSTALL_DESTINATION ${WX_INSTALL_CMAKE}
    PATH_VARS WX_PKG_BIN WX_PKG_SHARE WX_INSTALL_INCLUDE)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/WendaxConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES
      ${CMAKE_BINARY_DIR}/package/WendaxConfig.cmake
      ${CMAKE_BINARY_DIR}/package/WendaxConfigVersion.cmake
      ${CMAKE_SOURCE_DIR}/cmake/WendaxIdl.cmake
      ${CMAKE_SOURCE_DIR}/cmake/WendaxModuleFunctions.cmake
    DESTINATION ${WX_INSTALL_CMAKE})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wendax.pc.in ${CMAKE_BINARY_DIR}/package/wendax.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/wendax.pc DESTINATION lib/pkgconfig)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/ DESTINATION ${WX_INSTALL_INCLUDE})
  install(FILES ${CMAKE_SOURCE_DIR}/runtime/include/wendax/WendaxService.h DESTINATION ${WX_INSTALL_INCLUDE}/wendax)
  # The example that builds against the installed package.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/standalone-server DESTINATION share/examples)
  # Jars of share/ are installed with their targets.
  install(DIRECTORY ${WX_DIST_SHARE}/ DESTINATION share PATTERN "*.jar" EXCLUDE)
endfunction()
