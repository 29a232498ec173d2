# The compiler cache: ccache, when the machine has it, in front of every C and C++ compile.
# The cache lives in ccache's own folder under the user's cache folder (~/.cache/ccache), never in the checkout.
# Paths are hashed relative to the checkout and without the build folder's name, so a fresh clone or a wiped
# build tree elsewhere on the same machine still hits; precompiled headers need the two sloppiness keys.
# ZZ_CCACHE=OFF builds without it.
option(ZZ_CCACHE "Use ccache as the compiler launcher when it is installed" ON)
if(ZZ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ZZ_CCACHE_PROGRAM ccache)
  if(ZZ_CCACHE_PROGRAM)
    set(zz_launcher
        ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros
        ${ZZ_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${zz_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${zz_launcher})
    message(STATUS "compiler cache: ${ZZ_CCACHE_PROGRAM}")
  endif()
endif()
