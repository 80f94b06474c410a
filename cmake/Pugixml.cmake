# pugixml, for the ONVIF layer's XML. Natively Debian's libpugixml-dev; the MinGW build compiles
# the sources of the same Debian version into the program (scripts/debian-source.sh fetches them
# into the build tree once). Either way the target is `tessarin_pugixml`.
if(WIN32)
    # The version the native build links, so that both builds compile the same XML code.
    execute_process(COMMAND dpkg-query -W -f=\${source:Version} libpugixml-dev
                    OUTPUT_VARIABLE pugixml_version RESULT_VARIABLE queried)
    if(NOT queried EQUAL 0 OR pugixml_version STREQUAL "")
        set(pugixml_version 1.13-0.2)
    endif()
    set(pugixml_source ${CMAKE_BINARY_DIR}/third_party/pugixml-${pugixml_version})
    if(NOT EXISTS ${pugixml_source}/src/pugixml.cpp)
        execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh pugixml
                                ${pugixml_version} ${pugixml_source}
                        RESULT_VARIABLE fetched)
        if(NOT fetched EQUAL 0)
            message(FATAL_ERROR "could not fetch pugixml ${pugixml_version}'s source")
        endif()
    endif()
    add_library(tessarin_pugixml STATIC ${pugixml_source}/src/pugixml.cpp)
    target_include_directories(tessarin_pugixml SYSTEM PUBLIC ${pugixml_source}/src)
else()
    find_package(pugixml 1.13 REQUIRED)
    add_library(tessarin_pugixml INTERFACE)
    target_link_libraries(tessarin_pugixml INTERFACE pugixml::pugixml)
endif()
