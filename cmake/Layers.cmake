# The layers of the program as library targets. A layer's include root holds a link to its own
# folder and nothing else, and the roots of the layers below reach it through the targets it
# links; so a file that includes a header of a layer above its own, or of a layer it does not
# link, finds no such file and the build fails. Portable layers never see framework/, controls/
# or app/.
#
#   tessarin_layer(target FOLDER folder [KIND STATIC|OBJECT|INTERFACE] [SOURCES ...] [DEPENDS ...])
#
# Two targets may share a folder (its portable part and its window part): the window part links
# the portable one and sees the folder through it.
function(tessarin_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "FOLDER;KIND" "SOURCES;DEPENDS")
    if(NOT LAYER_KIND)
        set(LAYER_KIND STATIC)
    endif()
    add_library(${target} ${LAYER_KIND} ${LAYER_SOURCES})
    set(scope PUBLIC)
    if(LAYER_KIND STREQUAL INTERFACE)
        set(scope INTERFACE)
    endif()
    if(LAYER_FOLDER)
        set(root ${CMAKE_BINARY_DIR}/layers/${target})
        file(MAKE_DIRECTORY ${root})
        if(NOT EXISTS ${root}/${LAYER_FOLDER})
            file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${LAYER_FOLDER} ${root}/${LAYER_FOLDER} SYMBOLIC)
        endif()
        target_include_directories(${target} ${scope} ${root})
    endif()
    if(LAYER_DEPENDS)
        target_link_libraries(${target} ${scope} ${LAYER_DEPENDS})
    endif()
    if(NOT LAYER_KIND STREQUAL INTERFACE)
        tessarin_target_flags(${target})
    endif()
endfunction()
