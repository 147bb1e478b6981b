# Build-time generators. Each appends its output files to TL_GENERATED_HEADERS; the
# firmware depends on all of them. Generators use only the Python standard library.
