# vorla_library(<name> <sources...>) and vorla_pic_library(<name> <sources...>)
# build one of our static libraries with the project's compile options
# (vorla_options); the second is position-independent, for everything that
# may end up inside a browser plug-in. Other targets of ours link
# vorla_options themselves; vorla_check_options() holds them to it.
function(vorla_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE vorla_options)
endfunction()

function(vorla_pic_library name)
  vorla_library(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# vorla_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                [QTMAIN | OWNMAIN | NOGTEST]
#                [X11] [TRAY] [WM] [SANITIZE] [TIMEOUT <seconds>] [ARGS <args...>])
#
# Builds a GoogleTest executable and registers it with CTest. Its main is
# GoogleTest's own; QTMAIN gives it the one of tests/support with the
# QApplication that widget tests need, OWNMAIN leaves the main to the test's
# sources, and NOGTEST builds a program without GoogleTest (a fuzzer).
# Every test runs through tests/support/run-test.sh, which gives it a fresh
# HOME, XDG folders and TMPDIR; X11 starts a private Xvfb (1280x1024x24 with
# Composite), TRAY a tray host, WM a window manager. SANITIZE marks the test
# for the sanitizer build (label "sanitize"), which builds only the targets
# listed there.
set(VORLA_RUN_TEST ${CMAKE_SOURCE_DIR}/tests/support/run-test.sh)
set_property(GLOBAL PROPERTY VORLA_SANITIZE_TARGETS "")
set(_vorla_test_flags "X11;TRAY;WM;SANITIZE;QTMAIN;OWNMAIN;NOGTEST")

function(vorla_add_test name)
  cmake_parse_arguments(T "${_vorla_test_flags}" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vorla_options)
  if(T_QTMAIN)
    target_link_libraries(${name} PRIVATE vorla_qt_gtest_main GTest::gtest GTest::gmock)
  elseif(T_OWNMAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  elseif(NOT T_NOGTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    VORLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORLA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VORLA_BUNDLE_DIR="${VORLA_BUNDLE}" MINIDUMP_STACKWALK="${MINIDUMP_STACKWALK}")
  vorla_register_test(${name} $<TARGET_FILE:${name}> ${ARGN})
endfunction()

# vorla_register_test(<name> <command> ...) registers any command (a script, a
# program) with the same wrapper and options as vorla_add_test.
function(vorla_register_test name command)
  cmake_parse_arguments(T "${_vorla_test_flags}" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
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

# Fails the configure when a target built here does not link vorla_options
# (it would miss the warnings, and in the sanitizer build the sanitizers).
# Third-party targets and the object libraries Qt makes for resources are
# left alone.
function(vorla_check_options)
  set(missing)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$"
         OR t IN_LIST ARGN)
        continue()
      endif()
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(NOT "vorla_options" IN_LIST libs)
        list(APPEND missing ${t})
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(FATAL_ERROR "These targets do not link vorla_options: ${missing}")
  endif()
endfunction()
