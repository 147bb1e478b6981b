# The lex+parse fuzz target (tests/fuzz/lexparse_fuzz.cpp), on a copy of the firmware built
# with AddressSanitizer (the firmware's ROM tables need g++, so this is not clang's libFuzzer
# but a mutation loop of our own). A build that is sanitized as a whole uses its own archive.
if(TL_SANITIZE)
  add_executable(lexparse_fuzz tests/fuzz/lexparse_fuzz.cpp)
  target_link_libraries(lexparse_fuzz PRIVATE tarnlight_firmware)
else()
  add_library(tarnlight_firmware_asan STATIC EXCLUDE_FROM_ALL ${TL_FIRMWARE_SOURCES})
  target_compile_options(tarnlight_firmware_asan PUBLIC ${TL_FIRMWARE_FLAGS}
                         -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(tarnlight_firmware_asan PUBLIC -fsanitize=address)
  target_include_directories(tarnlight_firmware_asan PUBLIC
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/ports/zephyr-cp ${TL_GENHDR})
  target_link_libraries(tarnlight_firmware_asan PUBLIC Threads::Threads)
  add_dependencies(tarnlight_firmware_asan tarnlight_genhdr)
  add_executable(lexparse_fuzz tests/fuzz/lexparse_fuzz.cpp)
  target_link_libraries(lexparse_fuzz PRIVATE tarnlight_firmware_asan)
endif()

# A short bounded run; longer runs by hand: build/lexparse_fuzz -seconds 600 FILES...
add_test(NAME lexparse_fuzz_short
  COMMAND lexparse_fuzz -runs 100000 -seed 1 -crash ${CMAKE_BINARY_DIR}/lexparse_fuzz_input.bin
          /usr/lib/python3.11/abc.py /usr/lib/python3.11/bisect.py /usr/lib/python3.11/colorsys.py
          /usr/lib/python3.11/heapq.py /usr/lib/python3.11/fnmatch.py /usr/lib/python3.11/glob.py)
set_tests_properties(lexparse_fuzz_short PROPERTIES LABELS compiler TIMEOUT 600)
