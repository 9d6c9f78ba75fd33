# wx_idl(<target-or-name> IDL <file> [TLB <out>] [HEADER <out>] [IMPORT_DIRS <dirs...>]
#        [DEPENDS <targets-or-files...>])
# Compiles an IDL file with wendax-idl into a type library and/or a C++ header at build time.
# When <target-or-name> is an existing target, the outputs become its dependencies (through a
# custom target <target>_idl_<idl base name>) and the header's folder joins its include path;
# otherwise a custom target of that name is made. Either target can be named in the DEPENDS of
# wx_embed_resources to embed the type library.
# importlib() files are searched in IMPORT_DIRS, then in the installation's share/ folder, where
# the standard library stdole2.tlb lives. The build and the installed package share this file:
# WX_IDL_EXECUTABLE names the compiler's target, WX_IDL_SHARE_DIR that share/ folder and
# WX_IDL_STDOLE_TARGET the rule that makes stdole2.tlb there (empty when it is installed).
if(NOT DEFINED WX_IDL_EXECUTABLE)
  set(WX_IDL_EXECUTABLE wendax-idl)
endif()
if(NOT DEFINED WX_IDL_SHARE_DIR)
  set(WX_IDL_SHARE_DIR ${WX_DIST_SHARE})
endif()
if(NOT DEFINED WX_IDL_STDOLE_TARGET)
  set(WX_IDL_STDOLE_TARGET wx_stdole2)
endif()
function(wx_idl name)
  cmake_parse_arguments(I "" "IDL;TLB;HEADER" "IMPORT_DIRS;DEPENDS" ${ARGN})
  if(NOT I_IDL)
    message(FATAL_ERROR "wx_idl(${name}): IDL is required")
  endif()
  get_filename_component(idl ${I_IDL} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(base ${idl} NAME_WE)
  if(NOT I_TLB AND NOT I_HEADER)
    set(I_TLB ${CMAKE_CURRENT_BINARY_DIR}/${base}.tlb)
  endif()
  set(outputs)
  set(args)
  if(I_TLB)
    get_filename_component(I_TLB ${I_TLB} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND outputs ${I_TLB})
    list(APPEND args --tlb ${I_TLB})
  endif()
  if(I_HEADER)
    get_filename_component(I_HEADER ${I_HEADER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND outputs ${I_HEADER})
    list(APPEND args --header ${I_HEADER})
  endif()
  foreach(dir ${I_IMPORT_DIRS})
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND args -I ${dir})
  endforeach()
  list(APPEND args -I ${WX_IDL_SHARE_DIR})
  set(deps ${idl} ${WX_IDL_EXECUTABLE} ${I_DEPENDS})
  if(WX_IDL_STDOLE_TARGET AND NOT name STREQUAL WX_IDL_STDOLE_TARGET)
    list(APPEND deps ${WX_IDL_STDOLE_TARGET} ${WX_IDL_SHARE_DIR}/stdole2.tlb)
  endif()
  # Not every generator makes the folders of a rule's outputs.
  set(out_dirs)
  foreach(out ${outputs})
    get_filename_component(dir ${out} DIRECTORY)
    list(APPEND out_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES out_dirs)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dirs}
    COMMAND $<TARGET_FILE:${WX_IDL_EXECUTABLE}> ${args} ${idl}
    DEPENDS ${deps}
    COMMENT "wendax-idl ${base}.idl"
    VERBATIM)
  if(TARGET ${name})
    set(gen ${name}_idl_${base})
    add_custom_target(${gen} DEPENDS ${outputs})
    add_dependencies(${name} ${gen})
    if(I_HEADER)
      get_filename_component(hdir ${I_HEADER} DIRECTORY)
      target_include_directories(${name} PRIVATE ${hdir})
    endif()
  else()
    add_custom_target(${name} ALL DEPENDS ${outputs})
  endif()
endfunction()
