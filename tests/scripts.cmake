# Tests driven by scripts (end-to-end runs of the binaries, comparisons with outside
# tools). Each is an add_test with a LABELS property naming its area.
