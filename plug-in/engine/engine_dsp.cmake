# builds for: posix windows
# The engine's signal-path cores: the device FIFO and the resampler (portable, no JUCE).
add_library(tarnel_dsp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_buffer2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp)
target_include_directories(tarnel_dsp PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_dsp PUBLIC tarnel_lgr PkgConfig::SOXR Threads::Threads)
tarnel_warnings(tarnel_dsp)
