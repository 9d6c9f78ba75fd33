# Build helpers shared by every component.
include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
include(UseJava)

# The JDK's JNI headers. No library of the system links against libjvm.so: the runtime loads the
# JVM library that the registry names.
get_filename_component(_wx_javac_real ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(_wx_java_bin ${_wx_javac_real} DIRECTORY)
get_filename_component(WX_JAVA_HOME ${_wx_java_bin} DIRECTORY)
find_path(WX_JNI_INCLUDE jni.h PATHS ${WX_JAVA_HOME}/include NO_DEFAULT_PATH REQUIRED)
find_file(WX_LIBJVM libjvm.so PATHS ${WX_JAVA_HOME}/lib/server NO_DEFAULT_PATH)
add_library(wx_jni_headers INTERFACE)
target_include_directories(wx_jni_headers INTERFACE ${WX_JNI_INCLUDE} ${WX_JNI_INCLUDE}/linux)
add_library(wendax::jni ALIAS wx_jni_headers)

set(WX_JUNIT_CONSOLE /usr/share/java/junit-platform-console-standalone.jar)

# wx_add_gtest(NAME <name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>] [JVM] [WINDOWED])
# A GoogleTest program in build/tests; every test case becomes a CTest test in a process of its
# own with a private registry folder. Programs that host no JVM carry the label "nojvm" and run
# again under the sanitizer preset. WINDOWED programs show real windows on a private X server
# they start themselves; they carry the label "windowed" instead and stay out of the sanitizer
# run, where the toolkit's own caches read as leaks.
function(wx_add_gtest)
  cmake_parse_arguments(T "JVM;WINDOWED" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE wx_test_main GTest::gtest GTest::gmock ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WX_TEST_BIN})
  # gtest_discover_tests passes one label only, so the labels are joined into one word; ctest's
  # label filters are regular expressions ("-L nojvm").
  set(labels ${T_LABELS})
  if(T_JVM)
    list(APPEND labels jvm)
  elseif(T_WINDOWED)
    list(APPEND labels windowed)
  else()
    list(APPEND labels nojvm)
  endif()
  list(JOIN labels "-" label)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${WX_TEST_BIN}
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# wx_add_junit(NAME <name> SOURCES <files...> [CLASSPATH <jars...>] [JVM_ARGS <args...>]
#              [DEPENDS <targets...>] [SANITIZED])
# Compiles JUnit 5 test classes and runs them with the console launcher as one CTest test, with
# a private registry folder and the installation tree's bin/ and the test folder as the library
# path. The JVM runs with -Xcheck:jni, and scripts/run-junit.sh fails the test when the JVM's
# output holds a JNI warning. A SANITIZED suite also runs under the sanitizer preset, with the
# sanitizers' run-time libraries preloaded into the JVM (which handles its own SIGSEGV, and whose
# own memory is not checked for leaks).
function(wx_add_junit)
  cmake_parse_arguments(T "SANITIZED" "NAME" "SOURCES;CLASSPATH;JVM_ARGS;DEPENDS" ${ARGN})
  # javac runs in the binary folder: sources named relative to the calling folder are made absolute.
  set(sources)
  foreach(source ${T_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND sources ${source})
  endforeach()
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}-classes)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.stamp)
  set(cp ${WX_JUNIT_CONSOLE} ${T_CLASSPATH})
  list(JOIN cp ":" cp_str)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}
    COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:-options -d ${classes} -cp ${cp_str} ${sources}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${T_DEPENDS} ${T_CLASSPATH}
    COMMENT "Compiling JUnit tests ${T_NAME}"
    VERBATIM)
  add_custom_target(${T_NAME} ALL DEPENDS ${stamp})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  add_test(NAME ${T_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-junit.sh ${WX_TEST_TMP}/${T_NAME}
            ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${WX_DIST_BIN}:${WX_TEST_BIN}
            -Dfile.encoding=UTF-8 ${T_JVM_ARGS}
            -jar ${WX_JUNIT_CONSOLE} --disable-banner --details=summary --fail-if-no-tests
            --class-path ${classes}:${cp_str} --scan-class-path ${classes}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "java")
  if(T_SANITIZED AND WENDAX_SANITIZE)
    set(preload)
    foreach(runtime libasan.so libubsan.so)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND preload ${path})
    endforeach()
    list(JOIN preload " " preload)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "java;jvm-sanitized"
      ENVIRONMENT "LD_PRELOAD=${preload};ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()
include(WendaxIdl)
include(WendaxModule)
