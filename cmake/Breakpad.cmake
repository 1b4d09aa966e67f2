# Breakpad's client library, built from the source tree that scripts/setup.sh
# unpacks into the cache (none of Breakpad's source is kept in this tree).
set(VORLA_CACHE_DIR ${CMAKE_SOURCE_DIR}/.cache CACHE PATH "Folder of fetched third-party sources")
set(BREAKPAD_PACKAGE ${VORLA_CACHE_DIR}/minidump-0.26.0/package)
set(BREAKPAD_DIR ${BREAKPAD_PACKAGE}/deps/breakpad)
set(MINIDUMP_STACKWALK ${BREAKPAD_PACKAGE}/bin/linux-x64/minidump_stackwalk)

if(NOT EXISTS ${BREAKPAD_DIR}/src/client/linux/handler/exception_handler.cc)
  message(FATAL_ERROR "Breakpad sources missing in ${BREAKPAD_DIR}: run scripts/setup.sh first")
endif()

set(_bp ${BREAKPAD_DIR}/src)
add_library(breakpad_client STATIC
  ${_bp}/client/linux/crash_generation/crash_generation_client.cc
  ${_bp}/client/linux/crash_generation/crash_generation_server.cc
  ${_bp}/client/linux/dump_writer_common/thread_info.cc
  ${_bp}/client/linux/dump_writer_common/ucontext_reader.cc
  ${_bp}/client/linux/handler/exception_handler.cc
  ${_bp}/client/linux/handler/minidump_descriptor.cc
  ${_bp}/client/linux/log/log.cc
  ${_bp}/client/linux/microdump_writer/microdump_writer.cc
  ${_bp}/client/linux/minidump_writer/linux_core_dumper.cc
  ${_bp}/client/linux/minidump_writer/linux_dumper.cc
  ${_bp}/client/linux/minidump_writer/linux_ptrace_dumper.cc
  ${_bp}/client/linux/minidump_writer/minidump_writer.cc
  ${_bp}/client/linux/minidump_writer/pe_file.cc
  ${_bp}/client/minidump_file_writer.cc
  ${_bp}/common/convert_UTF.cc
  ${_bp}/common/md5.cc
  ${_bp}/common/string_conversion.cc
  ${_bp}/common/linux/elf_core_dump.cc
  ${_bp}/common/linux/elfutils.cc
  ${_bp}/common/linux/file_id.cc
  ${_bp}/common/linux/guid_creator.cc
  ${_bp}/common/linux/linux_libc_support.cc
  ${_bp}/common/linux/memory_mapped_file.cc
  ${_bp}/common/linux/safe_readlink.cc
)
# Third-party code: its warnings are not ours to fix, and sanitizers stay out
# of the signal-handler path.
target_compile_options(breakpad_client PRIVATE -w -fno-sanitize=all)
target_compile_definitions(breakpad_client PUBLIC
  HAVE_GETCONTEXT=1 HAVE_SYS_RANDOM_H=1 HAVE_GETRANDOM=1 HAVE_ARC4RANDOM=1 HAVE_A_OUT_H=1)
target_include_directories(breakpad_client SYSTEM PUBLIC ${_bp} ${BREAKPAD_PACKAGE}/deps)
set_target_properties(breakpad_client PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(breakpad_client PUBLIC Threads::Threads)
