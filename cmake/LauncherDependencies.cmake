# SDL 1.2 and its companions from the system, and the compile options that
# hold the product code to what old console compilers take.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LAUNCHER_SDL REQUIRED IMPORTED_TARGET sdl SDL_image SDL_ttf SDL_gfx)
# The picture headers are checked before anything is decoded, a PNG's
# compressed data inflated with zlib.
pkg_check_modules(LAUNCHER_IMAGE_HEADERS REQUIRED IMPORTED_TARGET zlib)

add_library(launcher_sdl INTERFACE)
target_link_libraries(launcher_sdl INTERFACE PkgConfig::LAUNCHER_SDL
  PkgConfig::LAUNCHER_IMAGE_HEADERS)
# The libraries' own headers are not held to our warnings.
get_target_property(_sdl_includes PkgConfig::LAUNCHER_SDL INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(launcher_sdl SYSTEM INTERFACE ${_sdl_includes})
get_target_property(_header_includes PkgConfig::LAUNCHER_IMAGE_HEADERS INTERFACE_INCLUDE_DIRECTORIES)
if(_header_includes)
  target_include_directories(launcher_sdl SYSTEM INTERFACE ${_header_includes})
endif()

function(launcher_product_options target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD ${LAUNCHER_CXX_STANDARD}
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -pedantic -fno-exceptions -fno-rtti)
endfunction()
