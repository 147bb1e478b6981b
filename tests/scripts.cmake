# Tests driven by scripts (end-to-end runs of the binaries, comparisons with outside
# tools). Each is an add_test with a LABELS property naming its area.

# ROM tables (type records, maps, static objects) are constant-initialised: the firmware
# archive must contain no start-up constructor and no .init_array entry.
add_test(NAME firmware_has_no_startup_constructors
  COMMAND sh -c "! nm -A '$<TARGET_FILE:tarnlight_firmware>' | grep _GLOBAL__sub_I && ! objdump -h '$<TARGET_FILE:tarnlight_firmware>' | grep -E 'init_array|[.]ctors'")
set_tests_properties(firmware_has_no_startup_constructors PROPERTIES LABELS core)
