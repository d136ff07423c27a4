# System calls that only some systems offer. Each feature is one line below:
# when the system has it, TILV_HAVE_<NAME> is defined for every target, and
# the code behind `#if defined(TILV_HAVE_<NAME>)` uses it; otherwise the
# code takes its portable fallback, which keeps the same guarantees (a plain
# fsync where early write-back is missing, and so on). In the product that
# code is base/system.cpp alone; the tests ask too, to know what to expect.
#
# TILV_LINUX_FEATURES=OFF switches every one of them off, so that a build on
# Linux compiles and tests the fallbacks that macOS and the BSDs get.

option(TILV_LINUX_FEATURES "Use the Linux-only system calls the system offers (OFF: portable fallbacks only)" ON)

include(CheckSymbolExists)

set(TILV_PLATFORM_FEATURES_FOUND "")

# tilv_platform_feature(NAME SYMBOL HEADER...): defines TILV_HAVE_NAME when
# SYMBOL (a function or a macro) is declared by the HEADERs.
function(tilv_platform_feature name symbol)
  set(found OFF)
  if(TILV_LINUX_FEATURES)
    # What the compiler defines for C++ on glibc anyway; the check must see
    # the same declarations the code does.
    set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
    set(CMAKE_REQUIRED_QUIET ON)
    check_symbol_exists(${symbol} "${ARGN}" TILV_SYSTEM_HAS_${name})
    set(found ${TILV_SYSTEM_HAS_${name}})
  endif()
  if(found)
    add_compile_definitions(TILV_HAVE_${name})
    set(TILV_PLATFORM_FEATURES_FOUND ${TILV_PLATFORM_FEATURES_FOUND} ${name} PARENT_SCOPE)
  endif()
endfunction()

tilv_platform_feature(SCHED_GETAFFINITY sched_getaffinity sched.h)
tilv_platform_feature(SCHED_GETCPU sched_getcpu sched.h)
tilv_platform_feature(SYNC_FILE_RANGE sync_file_range fcntl.h)
tilv_platform_feature(O_DIRECTORY O_DIRECTORY fcntl.h)
tilv_platform_feature(PIPE2 pipe2 unistd.h)
tilv_platform_feature(POSIX_FALLOCATE posix_fallocate fcntl.h)
tilv_platform_feature(MADV_HUGEPAGE MADV_HUGEPAGE sys/mman.h)
tilv_platform_feature(M_MMAP_THRESHOLD M_MMAP_THRESHOLD malloc.h)

set(TILV_PLATFORM_FEATURES "${TILV_PLATFORM_FEATURES_FOUND}" CACHE INTERNAL
    "The TILV_HAVE_ macros defined for this build")
list(JOIN TILV_PLATFORM_FEATURES_FOUND " " shown)
if(shown STREQUAL "")
  set(shown "none (portable fallbacks only)")
endif()
message(STATUS "tilv system features: ${shown}")
