# The functions of module libraries, shared by the build and the installed package (which sets
# WX_RC_EXECUTABLE, WX_DLLMAIN_TARGET and WX_PLATFORM_TARGET to its imported targets).
# wx_embed_resources(<target> [TYPELIB <id> <file>]... [RESOURCE <type> <name> <file>]...
#                    [STRINGTABLE <file>] [VERSION <key>=<value>...] [DEPENDS <targets or files>...])
# Embeds resources into <target> (a shared library or a program): a TYPELIB file under type
# "TYPELIB"; any file under a type and name (decimal ids or strings); a string table from a text
# file of "<id> <text>" lines; a version block from key=value entries (FILEVERSION,
# PRODUCTVERSION, FILETYPE APP|DLL, and StringFileInfo entries such as FileDescription=... or
# OLESelfRegister=). Relative files are taken from the current source folder; files that other
# rules generate are named with their full path and their rule's target in DEPENDS.
function(wx_embed_resources target)
  set(args "")
  set(depends ${WX_RC_EXECUTABLE})
  set(version_lines "")
  set(mode "")
  set(pending "")
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "TYPELIB" OR arg STREQUAL "RESOURCE" OR arg STREQUAL "STRINGTABLE" OR
       arg STREQUAL "VERSION" OR arg STREQUAL "DEPENDS")
      if(pending)
        message(FATAL_ERROR "wx_embed_resources(${target}): incomplete ${mode} entry")
      endif()
      set(mode ${arg})
      continue()
    endif()
    if(mode STREQUAL "VERSION")
      string(APPEND version_lines "${arg}\n")
    elseif(mode STREQUAL "DEPENDS")
      list(APPEND depends ${arg})
    elseif(mode STREQUAL "STRINGTABLE")
      get_filename_component(file ${arg} ABSOLUTE)
      list(APPEND args -s ${file})
      list(APPEND depends ${file})
    elseif(mode STREQUAL "TYPELIB" OR mode STREQUAL "RESOURCE")
      list(APPEND pending ${arg})
      list(LENGTH pending count)
      if(mode STREQUAL "TYPELIB" AND count EQUAL 2)
        list(GET pending 0 name)
        list(GET pending 1 file)
        set(type TYPELIB)
      elseif(mode STREQUAL "RESOURCE" AND count EQUAL 3)
        list(GET pending 0 type)
        list(GET pending 1 name)
        list(GET pending 2 file)
      else()
        continue()
      endif()
      get_filename_component(file ${file} ABSOLUTE)
      list(APPEND args -r ${type} ${name} ${file})
      list(APPEND depends ${file})
      set(pending "")
    else()
      message(FATAL_ERROR "wx_embed_resources(${target}): unexpected argument ${arg}")
    endif()
  endforeach()
  if(pending)
    message(FATAL_ERROR "wx_embed_resources(${target}): incomplete ${mode} entry")
  endif()
  if(version_lines)
    set(version_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.txt)
    file(CONFIGURE OUTPUT ${version_file} CONTENT "${version_lines}" @ONLY)
    list(APPEND args -v ${version_file})
    list(APPEND depends ${version_file})
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${WX_RC_EXECUTABLE} ${output} ${args}
    DEPENDS ${depends}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  # A program's table must be in its dynamic symbol table for the platform to find it.
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()

# wx_add_module_library(<target> SOURCES <files...> [LIBS <libs...>] [OUTPUT_DIRECTORY <dir>]
#                       [RESOURCES <wx_embed_resources arguments...>])
# A shared library of the system (lib<target>.so): linked with the platform and the DllMain hook,
# so that its DllMain gets the process attach and detach, and unloadable by FreeLibrary
# (-fno-gnu-unique: unique symbols would keep it loaded for good).
function(wx_add_module_library target)
  cmake_parse_arguments(M "" "OUTPUT_DIRECTORY" "SOURCES;LIBS;RESOURCES" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  target_link_libraries(${target} PRIVATE ${WX_DLLMAIN_TARGET} ${WX_PLATFORM_TARGET} ${M_LIBS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  if(M_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY})
  endif()
  if(M_RESOURCES)
    wx_embed_resources(${target} ${M_RESOURCES})
  endif()
endfunction()
