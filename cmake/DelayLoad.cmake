# System DLLs that the program needs for one command each (the web page, the file dialog, the
# ICMP probes), and GDI+ with the COM libraries it brings, which only the skin's pictures need,
# are loaded when a call first needs them, not at start. Under Wine, loading shell32,
# comdlg32 and iphlpapi at start cost about 70 ms, a fifth of the time to the window's first
# paint. Each DLL gets a delay-import library, made by dlltool from the short list of the calls we
# make (cmake/delay/NAME.def); the target `delay_NAME` links it.
find_program(TESSARIN_DLLTOOL ${TOOLCHAIN_PREFIX}-dlltool REQUIRED)

foreach(name shell32 comdlg32 iphlpapi gdiplus)
    set(def ${CMAKE_CURRENT_LIST_DIR}/delay/${name}.def)
    set(lib ${CMAKE_BINARY_DIR}/delay/lib${name}_delay.a)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/delay)
    execute_process(COMMAND ${TESSARIN_DLLTOOL} -d ${def} -y ${lib}
                    RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
        message(FATAL_ERROR "dlltool could not make the delay-import library for ${name}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    add_library(delay_${name} STATIC IMPORTED GLOBAL)
    set_target_properties(delay_${name} PROPERTIES IMPORTED_LOCATION ${lib})
endforeach()
