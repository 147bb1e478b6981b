# Tests driven by scripts (end-to-end runs of the binaries, comparisons with outside
# tools). Each is an add_test with a LABELS property naming its area.

# ROM tables (type records, maps, static objects) are constant-initialised: the firmware
# archive must contain no start-up constructor and no .init_array entry.
add_test(NAME firmware_has_no_startup_constructors
  COMMAND sh -c "! nm -A '$<TARGET_FILE:tarnlight_firmware>' | grep _GLOBAL__sub_I && ! objdump -h '$<TARGET_FILE:tarnlight_firmware>' | grep -E 'init_array|[.]ctors'")
set_tests_properties(firmware_has_no_startup_constructors PROPERTIES LABELS core)

# Compressed message texts: the encoder's own tests, and a scan of the firmware binaries for
# any message text stored uncompressed (messages_test, which holds the fixture texts in
# plain form, is the scan's control).
add_test(NAME gen_messages_test
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/supervisor/gen_messages_test.py)
add_test(NAME messages_rom_check
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/supervisor/messages_rom_check.py
                 ${CMAKE_SOURCE_DIR} ${TL_GENHDR} --control $<TARGET_FILE:messages_test>
                 $<TARGET_FILE:tarnlight-sim> $<TARGET_FILE:tarnlight-run>)
set_tests_properties(gen_messages_test messages_rom_check PROPERTIES LABELS supervisor)
# A text the encoder has not seen stops the compile with the generator's explanation, at the
# line that names it.
add_test(NAME messages_unknown_text_is_a_compile_error
         COMMAND sh -c "out=$(${CMAKE_CXX_COMPILER} -std=gnu++20 -m32 -fsyntax-only -I${CMAKE_SOURCE_DIR} -I${TL_GENHDR} ${CMAKE_SOURCE_DIR}/tests/supervisor/unknown_message.cc 2>&1); echo \"$out\" | grep 'unknown_message.cc:6:.*required from here' && echo \"$out\" | grep 'static assertion failed: XO_ERROR_TEXT: no compressed record'")
set_tests_properties(messages_unknown_text_is_a_compile_error PROPERTIES LABELS supervisor)

# The lexer+parser fuzz target and its short bounded run.
include(tests/fuzz/fuzz.cmake)

# The simulated board end to end: boot, console pty, REPL, soft reboot, raw REPL framing.
add_test(NAME board_sim_console
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_console_test.py
                 $<TARGET_FILE:tarnlight-sim>)
set_tests_properties(board_sim_console PROPERTIES LABELS board TIMEOUT 120)
# The run loop: which program file runs, how runs end, the next program, boot.py and
# boot_out.txt, usb_cdc.
add_test(NAME board_sim_run_loop
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_run_loop_test.py
                 $<TARGET_FILE:tarnlight-sim>)
set_tests_properties(board_sim_run_loop PROPERTIES LABELS board TIMEOUT 120)
# time.sleep(100) stopped by CTRL-C on the console, at the REPL and in code.py.
add_test(NAME board_sim_sleep_interrupt
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_sleep_interrupt_test.py
                 $<TARGET_FILE:tarnlight-sim>)
set_tests_properties(board_sim_sleep_interrupt PROPERTIES LABELS board TIMEOUT 120)
# The control socket: reset, power-cycle, the boot button and quit; safe mode by a reset
# or the button during the reset window.
add_test(NAME board_sim_control
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_control_test.py
                 $<TARGET_FILE:tarnlight-sim>)
set_tests_properties(board_sim_control PROPERTIES LABELS board TIMEOUT 120)
# Host tools on the console pty: pyserial as a terminal, and a raw-REPL and raw-paste
# client running many programs in one boot against CPython's results.
add_test(NAME board_sim_raw_repl
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_raw_repl_test.py
                 $<TARGET_FILE:tarnlight-sim>)
set_tests_properties(board_sim_raw_repl PROPERTIES LABELS board TIMEOUT 120)
# A person at a terminal: the simulator with --console stdio in a tmux session.
add_test(NAME board_sim_tmux
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_tmux_test.py
                 $<TARGET_FILE:tarnlight-sim>)
set_tests_properties(board_sim_tmux PROPERTIES LABELS board TIMEOUT 120)

# The benchmark runner's own logic (medians, ratios, geometric mean, failure and mismatch
# reports), checked with CPython standing in for tarnlight-run.
add_test(NAME bench_runner_selftest
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/bench/run --selftest)
set_tests_properties(bench_runner_selftest PROPERTIES LABELS bench)

# A program read from a pipe (/dev/stdin) runs as from a file: a 4 KiB-plus program whose
# size the reader cannot learn in advance.
add_test(NAME tarnlight_run_program_from_pipe
         COMMAND sh -c "cat '${CMAKE_SOURCE_DIR}/tests/programs/vm_fast_paths.py' | '$<TARGET_FILE:tarnlight-run>' /dev/stdin | cmp - '${CMAKE_SOURCE_DIR}/tests/programs/vm_fast_paths.exp'")
set_tests_properties(tarnlight_run_program_from_pipe PROPERTIES LABELS programs)

# Programs: every tests/programs/NAME.py runs through tarnlight-run and its standard output
# must equal NAME.exp (generated by CPython 3.11 where the two agree; a program whose
# expectation is our own says so in its first comment). The program's standard input is
# NAME.in when there is one, else empty.
file(GLOB TL_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/programs/*.py)
foreach(prog ${TL_PROGRAMS})
  get_filename_component(prog_name ${prog} NAME_WE)
  string(REGEX REPLACE "[.]py$" ".exp" prog_exp ${prog})
  string(REGEX REPLACE "[.]py$" ".in" prog_in ${prog})
  if(NOT EXISTS ${prog_in})
    set(prog_in /dev/null)
  endif()
  add_test(NAME program_${prog_name}
           COMMAND sh -c "'$<TARGET_FILE:tarnlight-run>' '${prog}' < '${prog_in}' | diff -u '${prog_exp}' -")
  set_tests_properties(program_${prog_name} PROPERTIES LABELS programs)
endforeach()

# The drive end to end: a second identical boot writes nothing, code.py edited through the
# exported image reruns, and power cuts while a program writes lose nothing flushed.
add_test(NAME board_sim_drive
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/board/sim_drive_test.py
                 $<TARGET_FILE:tarnlight-sim> 10)
set_tests_properties(board_sim_drive PROPERTIES LABELS board TIMEOUT 300)
