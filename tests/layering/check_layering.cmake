# Dependencies point one way: no engine file (text, package, runtime)
# includes a front-end header, and no engine library compiles a front-end file.
file(GLOB_RECURSE engine_files
  ${ROOT}/src/text/*.cpp ${ROOT}/src/text/*.h
  ${ROOT}/src/package/*.cpp ${ROOT}/src/package/*.h
  ${ROOT}/src/runtime/*.cpp ${ROOT}/src/runtime/*.h)
set(bad "")
foreach(f IN LISTS engine_files)
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]frontend/")
  if(lines)
    list(APPEND bad "${f}: ${lines}")
  endif()
endforeach()
file(READ ${ROOT}/src/CMakeLists.txt engine_lists)
if(engine_lists MATCHES "frontend/[A-Za-z_]+\\.cpp")
  list(APPEND bad "src/CMakeLists.txt compiles ${CMAKE_MATCH_0} into an engine library")
endif()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "the engine reaches into the front end:\n${text}")
endif()
list(LENGTH engine_files n)
message(STATUS "layering ok: ${n} engine files include nothing of the front end")
