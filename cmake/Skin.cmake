# The skin: the push buttons' picture strips, rendered from their SVG sources (res/skin/src) at
# every display scale the program picks from, into the build's skin/ folder. A program target
# gets them in "Skin" beside it through tessarin_copy_skin. res/skin/README.md has the layout and
# the file names.
find_program(TESSARIN_RSVG_CONVERT rsvg-convert REQUIRED)

# The scales, in per cent: 100 % keeps the plain name (close.png), the others carry theirs
# (close@150.png). controls/SkinScale.cpp picks from the same list.
set(TESSARIN_SKIN_SCALES 100 125 150 200)

# One picture at 100 %, width x height, per strip. The dialog templates fix each button's
# top-left corner and the program sizes the button to one picture, so a source of any other
# size is refused rather than stretched (cmake/RenderSkin.cmake).
set(TESSARIN_SKIN_STRIPS
    "close 24 24"
    "minimize 24 24"
    "Tip 113 26"
    "Tip1 113 26"
    "modify 207 42"
    "search 205 28"
    "Upgrade 136 24"
    "Browse 48 21")

set(skin_source_dir ${PROJECT_SOURCE_DIR}/res/skin/src)
set(skin_output_dir ${CMAKE_BINARY_DIR}/skin)
file(MAKE_DIRECTORY ${skin_output_dir})

# Every source is in the table: a new strip without its size would silently not ship.
file(GLOB skin_sources CONFIGURE_DEPENDS ${skin_source_dir}/*.svg)
set(skin_named)
foreach(strip IN LISTS TESSARIN_SKIN_STRIPS)
    string(REPLACE " " ";" fields "${strip}")
    list(GET fields 0 name)
    list(APPEND skin_named ${skin_source_dir}/${name}.svg)
endforeach()
foreach(source IN LISTS skin_sources)
    if(NOT source IN_LIST skin_named)
        message(FATAL_ERROR "${source} has no size in TESSARIN_SKIN_STRIPS (cmake/Skin.cmake)")
    endif()
endforeach()

set(TESSARIN_SKIN_FILES)
foreach(strip IN LISTS TESSARIN_SKIN_STRIPS)
    string(REPLACE " " ";" fields "${strip}")
    list(GET fields 0 name)
    list(GET fields 1 width)
    list(GET fields 2 height)
    foreach(scale IN LISTS TESSARIN_SKIN_SCALES)
        if(scale EQUAL 100)
            set(png ${skin_output_dir}/${name}.png)
        else()
            set(png ${skin_output_dir}/${name}@${scale}.png)
        endif()
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -DRSVG_CONVERT=${TESSARIN_RSVG_CONVERT}
                    -DSVG=${skin_source_dir}/${name}.svg -DPNG=${png} -DWIDTH=${width}
                    -DHEIGHT=${height} -DSCALE=${scale} -P ${CMAKE_CURRENT_LIST_DIR}/RenderSkin.cmake
            DEPENDS ${skin_source_dir}/${name}.svg ${CMAKE_CURRENT_LIST_DIR}/RenderSkin.cmake
            COMMENT "Rendering skin ${name} at ${scale} %"
            VERBATIM)
        list(APPEND TESSARIN_SKIN_FILES ${png})
    endforeach()
endforeach()
add_custom_target(tessarin_skin DEPENDS ${TESSARIN_SKIN_FILES})

# The skin goes into "Skin" beside the executable, where the program looks for it.
function(tessarin_copy_skin target)
    add_dependencies(${target} tessarin_skin)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/Skin
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TESSARIN_SKIN_FILES}
                $<TARGET_FILE_DIR:${target}>/Skin
        VERBATIM)
endfunction()
