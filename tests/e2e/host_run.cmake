# The main job's host against the real feeder: 10 s through a loopback device at equal rates
# (reported latency equals the true delay) and with resampling (within 2 frames), and the report
# against the true delay for a table of rate pairs and block sizes; a drifting host clock.
if(TARNEL_WITH_JUCE)
  set(tarnel_hr_script ${CMAKE_CURRENT_LIST_DIR}/host_run_check.sh)
  set(tarnel_hr_bundle "${PROJECT_BINARY_DIR}/VST3/Tarnel.vst3")
  add_test(NAME e2e_host_run_48000_48000
    COMMAND bash ${tarnel_hr_script} $<TARGET_FILE:tarnel-host> ${tarnel_hr_bundle} equal
      --rate 48000 --device-rate 48000 --delay 300 --seconds 10)
  add_test(NAME e2e_host_run_44100_48000
    COMMAND bash ${tarnel_hr_script} $<TARGET_FILE:tarnel-host> ${tarnel_hr_bundle} print
      --rate 44100 --device-rate 48000 --delay 300 --seconds 10)
  add_test(NAME e2e_host_run_block_512_delay_1000
    COMMAND bash ${tarnel_hr_script} $<TARGET_FILE:tarnel-host> ${tarnel_hr_bundle} equal
      --rate 48000 --block 512 --delay 1000 --seconds 4)
  # The report against the true delay for five resampled rate pairs and equal rates at three block
  # sizes, 2 s a row, in one entry.
  add_test(NAME e2e_host_run_report_table
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_table_check.sh $<TARGET_FILE:tarnel-host> ${tarnel_hr_bundle} 2)
  # The check's verdicts on a stall of our own thread (fails) and on one of the machine (skips).
  foreach(tarnel_hr_stall IN ITEMS blocked machine)
    add_test(NAME e2e_host_run_judges_a_${tarnel_hr_stall}_stall
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_stall_check.sh ${tarnel_hr_stall} $<TARGET_FILE:tarnel-host> ${tarnel_hr_bundle})
  endforeach()
  # A host clock 2 % fast, then 2 % slow, against the device's: one loss each time the drift uses
  # up the FIFOs' margin, the delay back at the report after each, 8 s a run.
  add_test(NAME e2e_host_run_drift_reprimes_at_the_margin
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_drift_check.sh $<TARGET_FILE:tarnel-host> ${tarnel_hr_bundle} 20000 8)
  set_tests_properties(e2e_host_run_48000_48000 e2e_host_run_44100_48000 e2e_host_run_block_512_delay_1000
    e2e_host_run_report_table e2e_host_run_judges_a_blocked_stall e2e_host_run_judges_a_machine_stall
    e2e_host_run_drift_reprimes_at_the_margin
    PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()

# Options the host refuses with its message and exit code 2, never an abort.
if(TARNEL_WITH_JUCE)
  add_test(NAME host_refuses_a_device_name_that_is_not_utf8
    COMMAND bash -c "err=$(\"$0\" --device $'\\xff\\xfe' 2>&1); code=$?; echo \"$err\"; [ $code -eq 2 ] && grep -q 'tarnel-host: --device must be a name in UTF-8' <<<\"$err\"" $<TARGET_FILE:tarnel-host>)
  set_tests_properties(host_refuses_a_device_name_that_is_not_utf8 PROPERTIES LABELS engine TIMEOUT 30)
endif()
