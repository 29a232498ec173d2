# Helpers shared by every module folder.

set(ZZ_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

# zz_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One module folder = one library target named zz_<name>.
function(zz_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(zz_${name} STATIC ${ARG_SOURCES})
    target_compile_options(zz_${name} PRIVATE ${ZZ_WARNINGS})
    target_include_directories(zz_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zz_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(zz_${name} INTERFACE)
    target_include_directories(zz_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(zz_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zz_test(<name> LABEL unit|integration|gui|e2e SOURCES ... [DEPS ...] [TIMEOUT s] [ENV k=v ...]
#         [WRAPPER cmd ...])
# A GoogleTest executable registered with ctest under one label. WRAPPER runs it under another command
# (xvfb-run, dbus-run-session...).
function(zz_test name)
  # LABEL takes a list ("integration;sanitize"), so it is parsed as a multi-value keyword.
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABEL;SOURCES;DEPS;ENV;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_WRAPPER)
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

# Subfolders of <dir> that hold a CMakeLists.txt, added in name order; lets each module own its own folder.
function(zz_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The desktop a gui test runs in: its own X server (kept from resetting between clients, which would lose the
# Caps Lock state and the clipboard) and a private session bus whose home and XDG folders are temporary.
set(ZZ_XVFB_SESSION xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ${CMAKE_SOURCE_DIR}/tests/support/private-session)
