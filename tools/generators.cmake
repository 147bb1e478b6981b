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

# Compressed message texts: every XO_ERROR_TEXT literal of the firmware sources, encoded
# into records and decoder tables. Re-run whenever any source changes; headers are only
# rewritten when their content changes (restat through BYPRODUCTS), so most edits rebuild
# nothing else.
file(GLOB_RECURSE TL_MESSAGE_SOURCES CONFIGURE_DEPENDS
  LIST_DIRECTORIES false
  RELATIVE ${CMAKE_SOURCE_DIR}
  py/*.c py/*.cpp py/*.h py/*.hpp py/*.inc
  extmod/*.c extmod/*.cpp extmod/*.h extmod/*.hpp extmod/*.inc
  shared/*.c shared/*.cpp shared/*.h shared/*.hpp shared/*.inc
  supervisor/*.c supervisor/*.cpp supervisor/*.h supervisor/*.hpp supervisor/*.inc
  shared-bindings/*.c shared-bindings/*.cpp shared-bindings/*.h shared-bindings/*.hpp
  shared-bindings/*.inc
  shared-module/*.c shared-module/*.cpp shared-module/*.h shared-module/*.hpp
  shared-module/*.inc
  ports/*.c ports/*.cpp ports/*.h ports/*.hpp ports/*.inc
  lib/*.c lib/*.cpp lib/*.h lib/*.hpp lib/*.inc)
list(TRANSFORM TL_MESSAGE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
set(TL_MESSAGE_HEADERS ${TL_GENHDR}/compressed_messages.h
    ${TL_GENHDR}/compressed_message_tables.h ${TL_GENHDR}/compressed_message_texts.h)
add_custom_command(
  OUTPUT ${TL_GENHDR}/compressed_messages.stamp
  BYPRODUCTS ${TL_MESSAGE_HEADERS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_messages.py
          --root ${CMAKE_SOURCE_DIR} --out ${TL_GENHDR} --qstr-escape
          --stamp ${TL_GENHDR}/compressed_messages.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_messages.py ${CMAKE_SOURCE_DIR}/tools/gen_qstrs.py
          ${TL_MESSAGE_SOURCES}
  COMMENT "Encoding message texts"
  VERBATIM)
list(APPEND TL_GENERATED_HEADERS ${TL_GENHDR}/compressed_messages.stamp ${TL_MESSAGE_HEADERS})

# Test-only: a code built from tests/supervisor/messages_fixture.inc alone, for the decoder
# tests. Nothing in the firmware includes it.
add_custom_command(
  OUTPUT ${TL_GENHDR}/messages_fixture.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_messages.py
          --root ${CMAKE_SOURCE_DIR} --out ${TL_GENHDR} --fixture messages_fixture
          ${CMAKE_SOURCE_DIR}/tests/supervisor/messages_fixture.inc
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_messages.py
          ${CMAKE_SOURCE_DIR}/tests/supervisor/messages_fixture.inc
  COMMENT "Encoding the message test fixture"
  VERBATIM)
list(APPEND TL_GENERATED_HEADERS ${TL_GENHDR}/messages_fixture.h)
