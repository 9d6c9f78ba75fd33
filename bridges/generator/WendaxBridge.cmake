# wx_add_bridge(<name> IDL <model.idl> PACKAGE <java.package> [STAMP <text>] [FILE_VERSION <a.b.c.d>]
#               [TLB_DIR <dir>] [LIBRARY_DIR <dir>] [JAR_DIR <dir>])
# Builds the bridge <name> of a library of dual interfaces, from its IDL at build time:
#   - <TLB_DIR>/<model>.tlb, the model's type library (default: the installation's share/);
#   - lib<name>.so in LIBRARY_DIR (default: the installation's bin/): the stubs, the module frame,
#     the registration scripts (REGISTRY 101...) and the bridge's type library (TYPELIB 1);
#   - <name>.jar in JAR_DIR (default: the installation's lib/): the Java interfaces, proxies,
#     natives and the bridge provider.
# The target <name>_jar builds the jar; <name> the library.
function(wx_add_bridge name)
  cmake_parse_arguments(B "" "IDL;PACKAGE;STAMP;FILE_VERSION;TLB_DIR;LIBRARY_DIR;JAR_DIR" "" ${ARGN})
  if(NOT B_IDL OR NOT B_PACKAGE)
    message(FATAL_ERROR "wx_add_bridge(${name}): IDL and PACKAGE are required")
  endif()
  if(NOT B_TLB_DIR)
    set(B_TLB_DIR ${WX_DIST_SHARE})
  endif()
  if(NOT B_JAR_DIR)
    set(B_JAR_DIR ${WX_DIST_LIB})
  endif()
  if(NOT B_FILE_VERSION)
    set(B_FILE_VERSION 1.0.0.0)
  endif()
  get_filename_component(idl ${B_IDL} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(model ${idl} NAME_WE)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}-generated)

  # The model's type library: imported by the bridge's own, registered by Tavrel.
  set(model_tlb ${B_TLB_DIR}/${model}.tlb)
  # Its C++ header declares the interfaces the bridge's COM proxy classes implement.
  set(model_header_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-model)
  wx_idl(${name}_model_idl IDL ${idl} TLB ${model_tlb} HEADER ${model_header_dir}/${model}_h.h)

  set(stamp_args)
  if(DEFINED B_STAMP)
    set(stamp_args --stamp ${B_STAMP})
  endif()
  set(outputs ${gen}/${name}_stubs.cpp ${gen}/${name}_module.cpp ${gen}/${name}Lib.idl ${gen}/resources.txt
      ${gen}/java-sources.txt)
  add_custom_command(OUTPUT ${outputs}
    COMMAND $<TARGET_FILE:wendax-bridgegen> -I ${WX_DIST_SHARE} --package ${B_PACKAGE} --bridge ${name}
            ${stamp_args} --file-version ${B_FILE_VERSION} -o ${gen} ${idl}
    DEPENDS ${idl} wendax-bridgegen wx_stdole2 ${WX_DIST_SHARE}/stdole2.tlb
    COMMENT "wendax-bridgegen ${model}.idl -> ${name}"
    VERBATIM)
  add_custom_target(${name}_generated DEPENDS ${outputs})

  # The bridge's own type library, importing the runtime's and the model's.
  get_filename_component(rt_tlb_dir ${WENDAXRT_TLB} DIRECTORY)
  set(bridge_tlb ${CMAKE_CURRENT_BINARY_DIR}/${name}Lib.tlb)
  wx_idl(${name}_tlb IDL ${gen}/${name}Lib.idl TLB ${bridge_tlb}
    IMPORT_DIRS ${rt_tlb_dir} ${B_TLB_DIR}
    DEPENDS ${name}_generated ${gen}/${name}Lib.idl ${name}_model_idl ${model_tlb} WendaxRT_idl ${WENDAXRT_TLB})

  # Resources: the type library, the registration scripts the generator listed, the string table
  # and the version block.
  set(strings ${CMAKE_CURRENT_BINARY_DIR}/${name}.strings)
  file(WRITE ${strings} "100 ${name}\n")
  set(version_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.txt)
  file(WRITE ${version_file} "FILEVERSION=${B_FILE_VERSION}\nPRODUCTVERSION=${B_FILE_VERSION}\nFILETYPE=DLL\n"
       "FileDescription=${name} Module\nProductName=${name}\nOLESelfRegister=\n")
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
  add_custom_command(OUTPUT ${resources}
    COMMAND ${CMAKE_COMMAND} -DWXRC=$<TARGET_FILE:wxrc> -DOUT=${resources} -DLIST=${gen}/resources.txt
            -DBASE=${gen} -DTLB=${bridge_tlb} -DSTRINGS=${strings} -DVERSION_FILE=${version_file}
            -P ${WX_BRIDGEGEN_DIR}/embed_bridge_resources.cmake
    DEPENDS wxrc ${gen}/resources.txt ${name}_generated ${name}_tlb ${bridge_tlb} ${strings} ${version_file}
            ${WX_BRIDGEGEN_DIR}/embed_bridge_resources.cmake
    COMMENT "Embedding resources of ${name}"
    VERBATIM)

  wx_add_module_library(${name}
    SOURCES ${gen}/${name}_stubs.cpp ${gen}/${name}_module.cpp ${resources}
    LIBS wendax::bridge_support)
  if(B_LIBRARY_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${B_LIBRARY_DIR})
  endif()
  add_dependencies(${name} ${name}_generated ${name}_tlb ${name}_model_idl)
  target_include_directories(${name} PRIVATE ${model_header_dir})

  # The jar.
  set(jar ${B_JAR_DIR}/${name}.jar)
  add_custom_command(OUTPUT ${jar}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${gen}/classes
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/classes
    COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:-options -d ${gen}/classes -cp ${WENDAXRT_JAR}
            @java-sources.txt
    COMMAND ${Java_JAR_EXECUTABLE} cf ${jar} -C ${gen}/classes . -C ${gen}/resources META-INF
    WORKING_DIRECTORY ${gen}
    DEPENDS ${gen}/java-sources.txt ${name}_generated WendaxRT_jar ${WENDAXRT_JAR}
    COMMENT "Building ${name}.jar"
    VERBATIM)
  add_custom_target(${name}_jar ALL DEPENDS ${jar})
  add_dependencies(${name}_jar ${name}_generated WendaxRT_jar)
  set(${name}_JAR ${jar} PARENT_SCOPE)
endfunction()
