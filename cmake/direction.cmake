# The direction of the modules, written once: each module and the modules
# whose headers it may include. A module's sources are compiled against an
# include root of its own that holds only those folders, so an include
# against the direction fails to compile rather than slipping through.
# Tests, fuzzers and benchmarks see the whole source tree.
set(TILV_DIRECTION
    "base:"
    "ids:base"
    "tree:ids,base"
    "store:tree,ids,base"
    "display:tree,ids,base"
    "cli:store,display,tree,ids,base")

set(TILV_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include_roots)

# The folders module `module` may include from, itself first.
function(tilv_allowed_modules module result)
  foreach(entry IN LISTS TILV_DIRECTION)
    string(REPLACE ":" ";" fields "${entry}")
    list(GET fields 0 name)
    if(name STREQUAL module)
      set(allowed ${module})
      list(LENGTH fields length)
      if(length GREATER 1)
        list(GET fields 1 used)
        string(REPLACE "," ";" used "${used}")
        list(APPEND allowed ${used})
      endif()
      set(${result} ${allowed} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "module ${module} is not in TILV_DIRECTION")
endfunction()

# Makes the include root of `module`, a folder of links to the folders it may
# include from, and compiles `target` against it alone. Links rather than
# copies, so that an edited header is seen at once. Every product target
# passes through here, and so takes the project's warnings.
function(tilv_module_root target module)
  tilv_allowed_modules(${module} allowed)
  set(root ${TILV_INCLUDE_ROOTS}/${module})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(used IN LISTS allowed)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${used} ${root}/${used} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
  tilv_warnings(${target})
endfunction()
