# Renders one skin strip (cmake -P): its SVG source at one display scale into a PNG.
#
#   cmake -DRSVG_CONVERT=... -DSVG=src/close.svg -DPNG=out/close@150.png
#         -DWIDTH=24 -DHEIGHT=24 -DSCALE=150 -P RenderSkin.cmake
#
# WIDTH x HEIGHT is one picture at 100 %; the strip holds four side by side. A picture at SCALE %
# is round(WIDTH * SCALE / 100) x round(HEIGHT * SCALE / 100), halves rounded up, and the strip
# is four of those: the program cuts the strip into quarters, so every picture starts on a whole
# pixel at every scale. The output is written whole (a temporary file, then renamed), and
# rsvg-convert puts no time or host into it, so the same source gives the same bytes.
foreach(var RSVG_CONVERT SVG PNG WIDTH HEIGHT SCALE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "RenderSkin.cmake needs -D${var}=...")
    endif()
endforeach()

# The source must be the strip the table says: a strip of another size would be stretched into
# the button's size without a word, and the button would move off the artwork.
file(READ ${SVG} svg)
string(REGEX MATCH "<svg[^>]*>" root "${svg}")
string(REGEX MATCH " width=\"([0-9]+)\"" _ "${root}")
set(svg_width ${CMAKE_MATCH_1})
string(REGEX MATCH " height=\"([0-9]+)\"" _ "${root}")
set(svg_height ${CMAKE_MATCH_1})
math(EXPR strip_width "4 * ${WIDTH}")
if(NOT svg_width STREQUAL strip_width OR NOT svg_height STREQUAL HEIGHT)
    message(FATAL_ERROR "${SVG} is '${svg_width} x ${svg_height}', "
                        "expected '${strip_width} x ${HEIGHT}' (four ${WIDTH} x ${HEIGHT} pictures)")
endif()

math(EXPR picture_width "(${WIDTH} * ${SCALE} + 50) / 100")
math(EXPR height "(${HEIGHT} * ${SCALE} + 50) / 100")
math(EXPR width "4 * ${picture_width}")

set(partial ${PNG}.partial)
execute_process(COMMAND ${RSVG_CONVERT} --width ${width} --height ${height} ${SVG} -o ${partial}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${partial})
    message(FATAL_ERROR "rsvg-convert could not render ${SVG}")
endif()

# The PNG header: width and height (4 bytes each, big-endian), bit depth, colour type. The
# program takes each button's shape from the alpha channel, so it must be 8-bit RGBA (type 6).
file(READ ${partial} header HEX OFFSET 16 LIMIT 10)
string(SUBSTRING "${header}" 0 8 got_width)
string(SUBSTRING "${header}" 8 8 got_height)
string(SUBSTRING "${header}" 16 4 got_format)
math(EXPR got_width "0x${got_width}")
math(EXPR got_height "0x${got_height}")
if(NOT got_width EQUAL width OR NOT got_height EQUAL height OR NOT got_format STREQUAL "0806")
    file(REMOVE ${partial})
    message(FATAL_ERROR "${PNG} came out ${got_width} x ${got_height} (depth and type ${got_format}), "
                        "expected ${width} x ${height} 8-bit RGBA (0806)")
endif()
file(RENAME ${partial} ${PNG})
