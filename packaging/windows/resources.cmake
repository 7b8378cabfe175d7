# Windows resources for a program: its icon (rendered from images/icon.svg) and version
# information, and for the wx programs wx's resources and manifest.
# vornfader_windows_resources(<target> <description> [WX])
set(VORNFADER_WINDOWS_ICON ${CMAKE_BINARY_DIR}/packaging/windows/vornfader.ico)
if(NOT TARGET windows_icon)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
  set(icon_dir ${CMAKE_BINARY_DIR}/packaging/windows/icon)
  set(icon_pngs)
  set(icon_commands)
  foreach(size 16 24 32 48 64 256)
    list(APPEND icon_pngs ${icon_dir}/${size}.png)
    list(APPEND icon_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size}
         -o ${icon_dir}/${size}.png ${CMAKE_SOURCE_DIR}/images/icon.svg)
  endforeach()
  add_custom_command(OUTPUT ${VORNFADER_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    ${icon_commands}
    COMMAND ${IMAGEMAGICK_CONVERT} ${icon_pngs} ${VORNFADER_WINDOWS_ICON}
    DEPENDS ${CMAKE_SOURCE_DIR}/images/icon.svg
    BYPRODUCTS ${icon_pngs}
    COMMENT "Rendering the Windows program icon")
  add_custom_target(windows_icon DEPENDS ${VORNFADER_WINDOWS_ICON})
endif()

function(vornfader_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WX" "" "")
  set(VORNFADER_RC_NAME ${target})
  set(VORNFADER_RC_FILE ${target}.exe)
  set(VORNFADER_RC_DESCRIPTION ${description})
  set(VORNFADER_RC_ICON ${VORNFADER_WINDOWS_ICON})
  set(VORNFADER_RC_WX 0)
  if(arg_WX)
    set(VORNFADER_RC_WX 1)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/packaging/windows/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VORNFADER_WINDOWS_ICON})
  if(arg_WX)
    # windres finds wx/msw/wx.rc in wx's include folders.
    foreach(dir IN LISTS wxWidgets_INCLUDE_DIRS)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:-I${dir}>)
    endforeach()
  endif()
  add_dependencies(${target} windows_icon)
endfunction()
