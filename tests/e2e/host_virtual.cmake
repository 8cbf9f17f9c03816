# The main job's host on the Tarnel IO device: the test audio server with the real driver loops the
# device's input to its output, tarnel-host --virtual plays through it for 10 s.
if(TARNEL_WITH_JUCE)
  add_test(NAME e2e_host_virtual
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_virtual_check.sh $<TARGET_FILE:tarnel-audio-server>
      "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver" $<TARGET_FILE:tarnel-host> "${PROJECT_BINARY_DIR}/VST3/Tarnel.vst3")
  set_tests_properties(e2e_host_virtual PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  # The report against the true delay at the server's other buffer sizes.
  foreach(frames 128 256 1024)
    add_test(NAME e2e_host_virtual_${frames}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_virtual_check.sh $<TARGET_FILE:tarnel-audio-server>
        "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver" $<TARGET_FILE:tarnel-host> "${PROJECT_BINARY_DIR}/VST3/Tarnel.vst3" ${frames})
    set_tests_properties(e2e_host_virtual_${frames} PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  endforeach()
  # Another local process truncates, grows and overwrites the device's shared memory while the
  # host plays through it: server and host live on, and the audio comes back each time.
  add_test(NAME e2e_host_virtual_hostile
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_virtual_hostile_check.sh $<TARGET_FILE:tarnel-audio-server>
      "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver" $<TARGET_FILE:tarnel-host> "${PROJECT_BINARY_DIR}/VST3/Tarnel.vst3")
  set_tests_properties(e2e_host_virtual_hostile PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  # The server's buffer goes from 512 to 256 frames 2 s into its IO: the report follows.
  add_test(NAME e2e_host_virtual_buffer_change
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_virtual_check.sh $<TARGET_FILE:tarnel-audio-server>
      "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver" $<TARGET_FILE:tarnel-host> "${PROJECT_BINARY_DIR}/VST3/Tarnel.vst3" 512 2:256)
  set_tests_properties(e2e_host_virtual_buffer_change PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()
