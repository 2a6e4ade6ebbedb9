# The pictures and the font go next to the binary: that directory is the
# launcher's working directory, as on the console.
set(LAUNCHER_FONT_SOURCE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    CACHE FILEPATH "TrueType font installed as font.ttf")
if(NOT EXISTS "${LAUNCHER_FONT_SOURCE}")
  message(FATAL_ERROR "No font at ${LAUNCHER_FONT_SOURCE} (Debian: fonts-dejavu-core)")
endif()

function(launcher_copy_assets target)
  set(_outputs)
  foreach(_picture background.img icon.img warning.img)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${_picture}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${PROJECT_SOURCE_DIR}/assets/${_picture} ${CMAKE_BINARY_DIR}/${_picture}
      DEPENDS ${PROJECT_SOURCE_DIR}/assets/${_picture})
    list(APPEND _outputs ${CMAKE_BINARY_DIR}/${_picture})
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/font.ttf
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LAUNCHER_FONT_SOURCE} ${CMAKE_BINARY_DIR}/font.ttf
    DEPENDS ${LAUNCHER_FONT_SOURCE})
  list(APPEND _outputs ${CMAKE_BINARY_DIR}/font.ttf)
  add_custom_target(${target}_assets ALL DEPENDS ${_outputs})
  add_dependencies(${target} ${target}_assets)
endfunction()
