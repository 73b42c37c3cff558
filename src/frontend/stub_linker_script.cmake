# Writes the stub's linker script to OUTPUT: the toolchain's own (from LINKER
# --verbose) with two changes, checked so that a toolchain with another
# default script fails the configure step instead of linking a different stub.
# - Unwind tables are dropped: the stub throws no exceptions and, without the
#   compiler's start-up objects, registers no unwind tables, so those that
#   library objects bring are never read.
# - The writable data goes into the import section, which is writable too:
#   on its own its hundred-odd bytes would take a whole 512-byte file sector.
# - The read-only data goes at the end of the code, which is read-only too,
#   for the same reason: each section ends in a part-filled file sector.
function(morla_write_stub_linker_script LINKER OUTPUT)
  execute_process(COMMAND ${LINKER} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT verbose MATCHES "\n=+\n(.*)\n=+\n")
    message(FATAL_ERROR "${LINKER} --verbose gave no default linker script")
  endif()
  set(script "${CMAKE_MATCH_1}")

  set(block "BLOCK\\(__section_alignment__\\) :\n  {([^}]*)}")
  if(NOT script MATCHES "\n  \\.data ${block}")
    message(FATAL_ERROR "no .data section in ${LINKER}'s default script")
  endif()
  set(data "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n  \\.data ${block}" "" script "${script}")
  string(REGEX REPLACE "(\n  \\.idata BLOCK\\(__section_alignment__\\) :\n  {[^}]*)}"
         "\\1  /* The data, after the import tables. */${data}}" merged "${script}")
  string(REGEX REPLACE "\n  \\.eh_frame ${block}" "\n  /DISCARD/ : { *(.eh_frame*) }" merged "${merged}")
  if(NOT merged MATCHES "\n  \\.rdata ${block}")
    message(FATAL_ERROR "no .rdata section in ${LINKER}'s default script")
  endif()
  set(rdata "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n  \\.rdata ${block}" "" merged "${merged}")
  string(REPLACE "\n    PROVIDE (etext = .);" "\n    /* The read-only data, after the code. */${rdata}\n    PROVIDE (etext = .);"
         merged "${merged}")
  string(REGEX MATCHALL "\\.eh_frame\\*\\) }|The data, after|The read-only data, after" changes "${merged}")
  list(LENGTH changes count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "${LINKER}'s default script has no .idata, .eh_frame or .text end where expected")
  endif()
  file(WRITE ${OUTPUT} "/* Written by stub_linker_script.cmake from ${LINKER}'s default script. */\n${merged}\n")
endfunction()
