# Renders an animated GIF from an SVG frame template, at build time:
#   cmake -DTEMPLATE=a.svg.in -DOUTPUT=a.gif -DZOOM=1 -DWORK_DIR=dir
#         -DRSVG=rsvg-convert -DCONVERT=convert -P make_gif.cmake
# The animation has twelve frames of 90 ms and loops for ever. Each frame is the template
# with these values filled in:
#   @FRAME@         the frame number, 0 to 11
#   @ANGLE@         a turn in twelve steps: 0, 30, ... 330 degrees
#   @BOB0@..@BOB2@  a gentle vertical swing of 6 pixels, each a third of a period apart
#   @DOT0@..@DOT2@  an opacity pulsing between 0.3 and 1, each a third of a period apart
# The background of every frame is opaque: a GIF has only one-bit transparency, so the
# pictures are drawn on the colour of the panel that shows them.

foreach(var TEMPLATE OUTPUT ZOOM WORK_DIR RSVG CONVERT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_gif.cmake needs -D${var}=...")
  endif()
endforeach()

set(frames 12)
# 6 * sin(2 * pi * i / 12) and 0.65 + 0.35 * sin(2 * pi * i / 12), as written values.
set(bob_table 0 3 5.2 6 5.2 3 0 -3 -5.2 -6 -5.2 -3)
set(dot_table 0.65 0.825 0.95 1 0.95 0.825 0.65 0.475 0.35 0.3 0.35 0.475)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(frame_files)
math(EXPR last "${frames} - 1")
foreach(FRAME RANGE ${last})
  math(EXPR ANGLE "${FRAME} * 360 / ${frames}")
  foreach(k 0 1 2)
    # The k-th element lags by k thirds of the period.
    math(EXPR index "(${FRAME} + ${frames} - ${k} * ${frames} / 3) % ${frames}")
    list(GET bob_table ${index} BOB${k})
    list(GET dot_table ${index} DOT${k})
  endforeach()
  string(LENGTH "${FRAME}" digits)
  set(name "frame_${FRAME}")
  if(digits EQUAL 1)
    set(name "frame_0${FRAME}")
  endif()
  configure_file(${TEMPLATE} ${WORK_DIR}/${name}.svg @ONLY)
  execute_process(
    COMMAND ${RSVG} --zoom=${ZOOM} --output=${WORK_DIR}/${name}.png ${WORK_DIR}/${name}.svg
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "rsvg-convert failed on frame ${FRAME} of ${TEMPLATE}")
  endif()
  list(APPEND frame_files ${WORK_DIR}/${name}.png)
endforeach()

execute_process(
  COMMAND ${CONVERT} -delay 9 -loop 0 ${frame_files} -layers Optimize ${OUTPUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "convert could not write ${OUTPUT}")
endif()
