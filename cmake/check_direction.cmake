# Checks the direction of the modules with the include roots the build made:
# every header of a module preprocesses against its module's root, and a
# probe that includes a header of each other module is refused exactly where
# the direction forbids it. A module's sources get the same check from the
# build itself; this covers the headers no source of their own module
# includes, and shows that a wrong include is caught rather than found
# through some other path. Last, no product file includes the seam header
# (`*_seam.h`, the one name a seam has) of another module, and none but
# base/system.cpp asks which system calls the system offers (TILV_HAVE_).
#
#   cmake -DCXX=<compiler> -DCXX_FLAGS=<flags> -DPROJECT_SOURCE_DIR=<dir>
#         -DPROJECT_BINARY_DIR=<dir> -P check_direction.cmake
include(${CMAKE_CURRENT_LIST_DIR}/direction.cmake)
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")

set(modules "")
foreach(entry IN LISTS TILV_DIRECTION)
  string(REGEX REPLACE ":.*" "" name "${entry}")
  list(APPEND modules ${name})
endforeach()

set(work ${PROJECT_BINARY_DIR}/direction_check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(failures 0)

# Preprocesses `file` against the root of `module`; sets `ok` and `output`.
function(preprocess module file)
  execute_process(
    COMMAND ${CXX} ${flags} -std=c++20 -E -x c++ -I ${TILV_INCLUDE_ROOTS}/${module} ${file}
    OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(status EQUAL 0)
    set(ok TRUE PARENT_SCOPE)
  else()
    set(ok FALSE PARENT_SCOPE)
  endif()
  set(output "${errors}" PARENT_SCOPE)
endfunction()

# The product headers of `module`: test helpers may include anything.
function(module_headers module result)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${module}/*.h)
  list(FILTER headers EXCLUDE REGEX "test")
  list(SORT headers)
  set(${result} ${headers} PARENT_SCOPE)
endfunction()

foreach(module IN LISTS modules)
  if(NOT EXISTS ${TILV_INCLUDE_ROOTS}/${module})
    message(SEND_ERROR "no include root for ${module}: configure the build first")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  module_headers(${module} headers)
  foreach(header IN LISTS headers)
    preprocess(${module} ${PROJECT_SOURCE_DIR}/${header})
    if(NOT ok)
      message(SEND_ERROR "${header} includes what ${module} may not use:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()

  tilv_allowed_modules(${module} allowed)
  foreach(other IN LISTS modules)
    if(other STREQUAL module)
      continue()
    endif()
    module_headers(${other} probes)
    list(GET probes 0 probe)
    set(file ${work}/${module}_includes_${other}.cpp)
    file(WRITE ${file} "#include \"${probe}\"\n")
    preprocess(${module} ${file})
    list(FIND allowed ${other} found)
    if(found GREATER -1 AND NOT ok)
      message(SEND_ERROR "${module} may include ${probe}, but it was refused:\n${output}")
      math(EXPR failures "${failures} + 1")
    elseif(found EQUAL -1 AND ok)
      message(SEND_ERROR "${module} may not include ${probe}, but it compiled")
      math(EXPR failures "${failures} + 1")
    elseif(found EQUAL -1 AND NOT output MATCHES "${probe}")
      message(SEND_ERROR "${module} including ${probe} failed for another reason:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

# The seam headers (`*_seam.h`) that product file `file` of `module` includes
# from other modules; a module's seams are for its own sources and tests.
function(foreign_seams module file result)
  file(STRINGS ${file} lines REGEX "^#include \"[a-z]+/[a-z_]+_seam\\.h\"")
  set(foreign "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" owner "${line}")
    if(NOT owner STREQUAL module)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" seam "${line}")
      list(APPEND foreign ${seam})
    endif()
  endforeach()
  set(${result} "${foreign}" PARENT_SCOPE)
endfunction()

foreach(module IN LISTS modules)
  file(GLOB sources RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${module}/*.h
       ${PROJECT_SOURCE_DIR}/${module}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "test")
  foreach(source IN LISTS sources)
    foreign_seams(${module} ${PROJECT_SOURCE_DIR}/${source} seams)
    if(seams)
      message(SEND_ERROR "${source} includes the seam of another module: ${seams}")
      math(EXPR failures "${failures} + 1")
    endif()
    # The calls only some systems offer are asked for in base/system.cpp,
    # each beside its fallback, and nowhere else.
    file(STRINGS ${PROJECT_SOURCE_DIR}/${source} asks REGEX "defined\\(TILV_HAVE_")
    if(asks AND NOT source STREQUAL "base/system.cpp")
      message(SEND_ERROR "${source} asks for a system feature outside base/system.cpp: ${asks}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

# A seam has one suffix, so that the scan above finds every one: a header
# named as a way in for tests in any other form is refused.
function(misnamed_seams files result)
  set(misnamed "")
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    if(name MATCHES "(probe|hook|fake|mock|stub|testing|for_tests?)[a-z_]*\\.h$"
       AND NOT name MATCHES "_seam\\.h$")
      list(APPEND misnamed ${file})
    endif()
  endforeach()
  set(${result} "${misnamed}" PARENT_SCOPE)
endfunction()

foreach(module IN LISTS modules)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${module}/*.h)
  misnamed_seams("${headers}" misnamed)
  if(misnamed)
    message(SEND_ERROR "a seam is named `*_seam.h`, not: ${misnamed}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
misnamed_seams("store/save_probe.h;store/save_seam.h;store/writer.h" misnamed)
if(NOT misnamed STREQUAL "store/save_probe.h")
  message(SEND_ERROR "the scan for seams of another suffix missed the probe")
  math(EXPR failures "${failures} + 1")
endif()

# The scan finds a seam included across modules, and lets a module's own be.
set(probe ${work}/tree_includes_a_seam.cpp)
file(WRITE ${probe} "#include \"base/fork_join_seam.h\"\n")
foreign_seams(tree ${probe} seams)
foreign_seams(base ${probe} own)
if(NOT seams STREQUAL "base/fork_join_seam.h" OR own)
  message(SEND_ERROR "the scan for seams included across modules missed the probe")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the direction of the modules")
endif()
message(STATUS "the direction of the modules holds")
