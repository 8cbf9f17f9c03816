# builds for: posix windows
# tarnel_assets: the GUI's pictures compiled in as BinaryData. Every picture is an SVG drawing of our
# own in this folder; the five PNG entries are rendered at build time from the drawings under png/
# by tarnel_svg_to_png, so the tree holds no binary images. arrow.svg is listed twice: the
# generator names the second entry arrow_svg2.

if(TARNEL_WITH_JUCE)
  add_executable(tarnel_svg_to_png ${CMAKE_CURRENT_LIST_DIR}/svg_to_png.cpp)
  target_link_libraries(tarnel_svg_to_png PRIVATE tarnel_juce)
  tarnel_warnings(tarnel_svg_to_png)

  set(tarnel_assets_png_dir "${PROJECT_BINARY_DIR}/assets_png")
  set(tarnel_assets_pngs)
  foreach(stem progress_0 progress_1 progress_2 progress_3 tarnel_mocap)
    set(svg "${CMAKE_CURRENT_LIST_DIR}/png/${stem}.svg")
    set(png "${tarnel_assets_png_dir}/${stem}.png")
    # The binary-data generator wants its inputs at configure time; the command below replaces
    # this empty stand-in before the generator runs.
    if(NOT EXISTS "${png}")
      file(MAKE_DIRECTORY "${tarnel_assets_png_dir}")
      file(TOUCH "${png}")
    endif()
    add_custom_command(OUTPUT "${png}"
      COMMAND tarnel_svg_to_png "${svg}" "${png}"
      DEPENDS tarnel_svg_to_png "${svg}"
      VERBATIM)
    list(APPEND tarnel_assets_pngs "${png}")
  endforeach()

  set(tarnel_assets_svgs
    arrow delete open_storage logo warning plug_ico ext_in_ico ext_out_ico settings_adjust v_line
    file_list thru_on_play_on thru_on_play_off thru_off_play_on thru_off_play_off local_thru_on
    local_thru_off sync_on sync_off mute_in_on mute_in_off mute_out_on mute_out_off rec_stop
    rec_start rec_start_dis play_stop play_start play_start_dis busy close fail information
    recording_folder success)
  list(TRANSFORM tarnel_assets_svgs PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
  list(TRANSFORM tarnel_assets_svgs APPEND ".svg")

  juce_add_binary_data(tarnel_assets
    SOURCES ${tarnel_assets_svgs} "${CMAKE_CURRENT_LIST_DIR}/arrow.svg" ${tarnel_assets_pngs})
  set_target_properties(tarnel_assets PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
  # The generator's rule depends only on its list of names: an edited drawing must rebuild it too.
  add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_tarnel_assets/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${tarnel_assets_svgs} ${tarnel_assets_pngs})

  # The drawings' folder, for the test that compares every entry with its file.
  set(TARNEL_ASSETS_DIR "${CMAKE_CURRENT_LIST_DIR}")
  set(TARNEL_ASSETS_PNG_DIR "${tarnel_assets_png_dir}")
endif()
