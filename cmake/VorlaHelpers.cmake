# vorla_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                [X11] [TRAY] [WM] [SANITIZE] [TIMEOUT <seconds>] [ARGS <args...>])
#
# Builds a GoogleTest executable and registers it with CTest. Every test runs
# through tests/support/run-test.sh, which gives it a fresh HOME, XDG folders
# and TMPDIR; X11 starts a private Xvfb (1280x1024x24 with Composite), TRAY a
# tray host, WM a window manager. SANITIZE marks the test for the sanitizer
# build (label "sanitize"), which builds only the targets listed there.
find_package(GTest REQUIRED)
set(VORLA_RUN_TEST ${CMAKE_SOURCE_DIR}/tests/support/run-test.sh)
set_property(GLOBAL PROPERTY VORLA_SANITIZE_TARGETS "")

function(vorla_add_test name)
  cmake_parse_arguments(T "X11;TRAY;WM;SANITIZE;NOGTEST" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_NOGTEST)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    VORLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORLA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VORLA_BUNDLE_DIR="${VORLA_BUNDLE}" MINIDUMP_STACKWALK="${MINIDUMP_STACKWALK}")
  vorla_register_test(${name} $<TARGET_FILE:${name}> ${ARGN})
endfunction()

# vorla_register_test(<name> <command> ...) registers any command (a script, a
# program) with the same wrapper and options as vorla_add_test.
function(vorla_register_test name command)
  cmake_parse_arguments(T "X11;TRAY;WM;SANITIZE;NOGTEST" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  set(opts)
  set(labels ${T_LABELS})
  if(T_X11)
    list(APPEND opts --x11)
    list(APPEND labels x11)
  endif()
  if(T_TRAY)
    list(APPEND opts --tray)
  endif()
  if(T_WM)
    list(APPEND opts --wm)
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  if(T_SANITIZE)
    list(APPEND labels sanitize)
    if(TARGET ${name})
      set_property(GLOBAL APPEND PROPERTY VORLA_SANITIZE_TARGETS ${name})
    endif()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${VORLA_RUN_TEST} ${opts} -- ${command} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VORLA_BUNDLE_DIR=${VORLA_BUNDLE};MINIDUMP_STACKWALK=${MINIDUMP_STACKWALK};VORLA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VORLA_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# A position-independent static library: everything that may end up inside a
# browser plug-in is built this way.
function(vorla_pic_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
