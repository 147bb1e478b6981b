# Build-time generators. Each appends its output files to TL_GENERATED_HEADERS; the
# firmware depends on all of them. Generators use only the Python standard library.

# Interned strings: every XO_QSTR_<name> in the sources, plus the fixed static table.
# The scan reruns whenever a source file changes; the headers are rewritten only when their
# content changes, so an unrelated edit does not rebuild everything.
file(GLOB_RECURSE TL_QSTR_SCAN_SOURCES CONFIGURE_DEPENDS
  py/*.cpp py/*.h extmod/*.cpp extmod/*.h shared/*.cpp shared/*.h supervisor/*.cpp
  supervisor/*.h shared-bindings/*.cpp shared-bindings/*.h shared-module/*.cpp
  shared-module/*.h ports/*.cpp ports/*.h lib/*.cpp lib/*.h tests/*.cpp tests/*.h)
add_custom_command(
  OUTPUT ${TL_GENHDR}/qstrs.stamp
  BYPRODUCTS ${TL_GENHDR}/qstrdefs.generated.h ${TL_GENHDR}/qstrpool.generated.h
             ${TL_GENHDR}/qstrs.json
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_qstrs.py
          --root ${CMAKE_SOURCE_DIR} --out ${TL_GENHDR} --stamp ${TL_GENHDR}/qstrs.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_qstrs.py ${TL_QSTR_SCAN_SOURCES}
          ${CMAKE_SOURCE_DIR}/py/qstrdefs.txt
  COMMENT "Scanning sources for interned strings"
  VERBATIM)
list(APPEND TL_GENERATED_HEADERS ${TL_GENHDR}/qstrs.stamp)
