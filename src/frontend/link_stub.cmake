# Runs the stub's link command (the arguments after "--"). When it fails,
# links again with ld's trace to name the functions that ld loaded only after
# link-time optimisation, which ld 2.40 loses (and then crashes writing
# .reloc): they belong in stub_library_calls in CMakeLists.txt. When it
# succeeds, warns of any in CALLS that nothing calls any more, each an import
# entry for nothing.
# Takes AR, NM, PREFIX (the C symbol prefix), CALLS (comma-separated), MAP (the
# link map it writes) and WORK (a scratch folder).
set(command)
set(found OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(found)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(found ON)
  endif()
endforeach()

execute_process(COMMAND ${command} -Wl,--cref,-Map=${MAP} RESULT_VARIABLE result)
if(result EQUAL 0)
  # In the map's cross-reference table a symbol's referrers follow it,
  # indented; the -u options themselves are not listed.
  file(READ ${MAP} map)
  string(REPLACE "," ";" calls "${CALLS}")
  set(unused)
  foreach(call IN LISTS calls)
    if(NOT map MATCHES "\n${call} +[^\n]+\n +[^ \n]")
      list(APPEND unused ${call})
    endif()
  endforeach()
  if(unused)
    list(JOIN unused " " unused)
    message(WARNING "The stub no longer calls ${unused}: remove them from stub_library_calls "
                    "in src/frontend/CMakeLists.txt.")
  endif()
  return()
endif()

# Unbuffered, so that what ld printed before crashing is kept.
execute_process(COMMAND stdbuf -o0 ${command} -Wl,-t,-t OUTPUT_VARIABLE trace ERROR_QUIET)
string(FIND "${trace}" "ltrans.o\n" start)
set(late)
if(start GREATER -1)
  string(SUBSTRING "${trace}" ${start} -1 trace)
  string(REGEX MATCHALL "\n\\(([^)\n]+)\\)([^\n]+)" members "${trace}")
  file(REMOVE_RECURSE ${WORK})
  foreach(line IN LISTS members)
    string(REGEX MATCH "\\(([^)\n]+)\\)(.+)" _ "${line}")
    set(member "${CMAKE_MATCH_2}")
    file(MAKE_DIRECTORY ${WORK})
    execute_process(COMMAND ${AR} x ${CMAKE_MATCH_1} ${member} WORKING_DIRECTORY ${WORK})
    execute_process(COMMAND ${NM} -g --defined-only ${WORK}/${member} OUTPUT_VARIABLE symbols)
    file(REMOVE_RECURSE ${WORK})
    string(REGEX MATCHALL " T ${PREFIX}[^\n]+" symbols "${symbols}")
    list(TRANSFORM symbols REPLACE " T ${PREFIX}" "")
    list(APPEND late ${symbols})
  endforeach()
endif()
if(late)
  list(JOIN late " " late)
  message(FATAL_ERROR "ld loaded these only after link-time optimisation: ${late}\n"
                      "Add them to stub_library_calls in src/frontend/CMakeLists.txt.")
endif()
message(FATAL_ERROR "linking the stub failed")
