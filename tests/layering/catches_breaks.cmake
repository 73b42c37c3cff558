# The layering check itself: a small tree that keeps every rule passes, and
# each kind of break, made in a fresh copy of it, fails naming the break.
# Run with -DCHECK=<check_layering.cmake> -DWORK=<scratch folder>.
cmake_minimum_required(VERSION 3.25)

function(write_tree root)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/CMakeLists.txt [[
add_library(morla_text STATIC text/text.cpp)
add_library(morla_resources INTERFACE)
add_library(morla_platform STATIC
  # a comment (with parentheses) ends no command
  platform/platform.cpp)
target_link_libraries(morla_platform PUBLIC morla_text morla_resources)
add_library(morla_package STATIC package/package.cpp)
target_link_libraries(morla_package PUBLIC morla_platform)
add_library(morla_runtime STATIC runtime/runtime.cpp)
target_link_libraries(morla_runtime PUBLIC morla_package)
]])
  file(WRITE ${root}/src/frontend/CMakeLists.txt [[
add_library(morla_frontend_core STATIC state.cpp)
target_link_libraries(morla_frontend_core PUBLIC morla_runtime)
add_executable(morla-stub WIN32 main.cpp)
target_link_libraries(morla-stub PRIVATE morla_frontend_core)
]])
  file(WRITE ${root}/tools/pack/CMakeLists.txt [[
add_library(morla_pack_core STATIC pack.cpp)
target_link_libraries(morla_pack_core PUBLIC morla_runtime)
]])
  set(files
    resources/string_ids.h "#define IDS_OK 10"
    src/text/text.h "#pragma once\n#include <cstddef>"
    src/text/text.cpp "#include \"text/text.h\""
    src/platform/platform.h "#pragma once\n#include \"text/text.h\""
    src/platform/platform.cpp "#include \"platform/platform.h\"\n#include \"string_ids.h\""
    src/package/package.h "#pragma once\n#include \"platform/platform.h\""
    src/package/package.cpp "#include \"package/package.h\""
    src/runtime/runtime.h "#pragma once\n#include \"package/package.h\""
    src/runtime/runtime.cpp "#include \"runtime/runtime.h\"\n#include \"unzip.h\""
    src/frontend/state.h "#pragma once\n#include \"runtime/runtime.h\""
    src/frontend/state.cpp "#include \"frontend/state.h\""
    src/frontend/main.cpp "#include \"state.h\"\n#include <windows.h>"
    tools/pack/pack.h "#pragma once\n#include \"runtime/runtime.h\""
    tools/pack/pack.cpp "#include \"pack/pack.h\"\n#include \"string_ids.h\"")
  while(files)
    list(POP_FRONT files path content)
    file(WRITE ${root}/${path} "${content}\n")
  endwhile()
endfunction()

function(run_check root out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
write_tree(${WORK}/clean)
run_check(${WORK}/clean rc text)
if(NOT rc EQUAL 0 OR NOT text MATCHES "layering ok")
  list(APPEND failures "a tree that keeps the rules fails:\n${text}")
endif()

# Each break: the file it is made in, the text replaced (empty: a line is
# appended), the text put there, and what the check must say.
set(breaks
  "src/text/text.cpp" "" "#include \"platform/platform.h\""
  "src/text/text.cpp \\(text\\) includes platform/platform.h \\(platform\\)"

  "src/text/text.h" "" "#include \"string_ids.h\""
  "src/text/text.h \\(text\\) includes string_ids.h \\(resources\\)"

  "resources/string_ids.h" "" "#include \"text/text.h\""
  "resources/string_ids.h \\(resources\\) includes text/text.h \\(text\\)"

  "src/platform/platform.cpp" "" "#include \"package/package.h\""
  "src/platform/platform.cpp \\(platform\\) includes package/package.h \\(package\\)"

  "src/package/package.cpp" "" "#include <runtime/runtime.h>"
  "src/package/package.cpp \\(package\\) includes runtime/runtime.h \\(runtime\\)"

  "src/runtime/runtime.cpp" "" "  #  include \"frontend/state.h\""
  "src/runtime/runtime.cpp \\(runtime\\) includes frontend/state.h \\(frontend\\)"

  "src/text/text.cpp" "" "#include \"../frontend/state.h\""
  "src/text/text.cpp \\(text\\) includes ../frontend/state.h \\(frontend\\)"

  "src/frontend/state.cpp" "" "#include \"pack/pack.h\""
  "src/frontend/state.cpp \\(frontend\\) includes pack/pack.h \\(tools\\)"

  "src/CMakeLists.txt" "PUBLIC morla_text morla_resources" "PUBLIC morla_resources"
  "morla_platform reads text headers but does not link morla_text"

  # Runtime reads platform.h through package.h, but a PRIVATE link passes nothing on.
  "src/CMakeLists.txt" "morla_package PUBLIC morla_platform" "morla_package PRIVATE morla_platform"
  "morla_runtime reads platform headers but does not link morla_platform"

  "src/CMakeLists.txt" "STATIC runtime/runtime.cpp" "STATIC runtime/runtime.cpp frontend/state.cpp"
  "morla_runtime compiles files of runtime and frontend"

  "src/CMakeLists.txt" "morla_package PUBLIC morla_platform" "morla_package PUBLIC morla_platform morla_runtime"
  "morla_package \\(package\\) links morla_runtime \\(runtime\\)"

  "src/frontend/CMakeLists.txt" "PRIVATE morla_frontend_core" "PRIVATE morla_text"
  "morla-stub reads frontend headers but does not link morla_frontend_core"
)
set(n 0)
while(breaks)
  list(POP_FRONT breaks path from to expected)
  math(EXPR n "${n} + 1")
  set(root ${WORK}/break${n})
  write_tree(${root})
  file(READ ${root}/${path} content)
  string(FIND "${content}" "${from}" at)
  if(from STREQUAL "")
    string(APPEND content "${to}\n")
  elseif(at GREATER_EQUAL 0)
    string(REPLACE "${from}" "${to}" content "${content}")
  else()
    list(APPEND failures "break ${n}: '${from}' is not in ${path}")
  endif()
  file(WRITE ${root}/${path} "${content}")
  run_check(${root} rc text)
  if(rc EQUAL 0 OR NOT text MATCHES "${expected}")
    list(APPEND failures "break ${n} (${path}: ${to}) is not reported as '${expected}':\n${text}")
  endif()
endwhile()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the layering check passes a clean tree and reports all ${n} breaks")
