# wx_man_page(<program target> <summary>)
# The program's man page, share/man/man1/<program>.1, made at build time from the usage text the
# program itself prints for --help, so that the page and the program cannot disagree.
function(wx_man_page target summary)
  set(page ${WX_DIST_SHARE}/man/man1/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env WENDAX_REGISTRY=${CMAKE_BINARY_DIR}/man-registry WENDAX_MESSAGEBOX=console
            ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target} -DSUMMARY=${summary}
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake ${CMAKE_SOURCE_DIR}/cmake/man_page.1.in
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
endfunction()
