# The Windows program and module, as the CAD program and its modules are on Windows:
# - kestavor.exe exports the host's ADS operations (aced*, acut*, adsw_* of khost/ads.h). They
#   are implemented in khost.dll with the rest of the host; the program's export table forwards
#   each one there, so that the program and the tests share one host state.
# - khost.dll exports the database operations (acdb*) and the runtime classes (AcRx*).
# - kestavor.arx links against the program first, so that its import table names kestavor.exe
#   for every ADS operation and khost.dll for the rest.
# - The libraries carry the names a module expects: khost.dll, WynCtrl.dll, WynAppDlg.dll.
# - The GCC runtime: the module links it statically, so that it needs nothing beyond what its
#   host provides; its interface is C and the throw-free dialog classes. The program, the host
#   and the dialog libraries share C++ objects and exceptions across their boundaries, which
#   needs one runtime for all of them: the MinGW runtime DLLs, copied beside them.
set_target_properties(khost WynCtrl WynAppDlg PROPERTIES PREFIX "")
target_link_options(kestavor_module PRIVATE -static)
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "the MinGW runtime library ${dll} was not found (${CMAKE_CXX_COMPILER} -print-file-name)")
  endif()
  configure_file(${dll_path} ${CMAKE_BINARY_DIR}/${dll} COPYONLY)
endforeach()

# The program's exports, one forwarder per ADS operation declared in khost/ads.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/host/include/module/khost/ads.h ads_lines REGEX "^KHOST_API ")
set(program_exports "")
foreach(line ${ads_lines})
  if(line MATCHES "[ *]((aced|acut|adsw_)[A-Za-z]+)\\(")
    list(APPEND program_exports ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT program_exports)
set(def_text "; Generated from khost/ads.h: the ADS operations, forwarded to the host library.\nEXPORTS\n")
foreach(name ${program_exports})
  string(APPEND def_text "  ${name} = khost.${name}\n")
endforeach()
set(program_def ${CMAKE_BINARY_DIR}/kestavor-exports.def)
file(CONFIGURE OUTPUT ${program_def} CONTENT "${def_text}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/include/module/khost/ads.h)

set_target_properties(kestavor PROPERTIES ENABLE_EXPORTS ON IMPORT_SUFFIX ".exe.a")
target_link_libraries(kestavor_app_core PUBLIC khost_win32_iconv)
target_link_options(kestavor PRIVATE ${program_def})
set_property(TARGET kestavor APPEND PROPERTY LINK_DEPENDS ${program_def})

# The module resolves the ADS operations against the program, before the host library.
get_target_property(module_libs kestavor_module LINK_LIBRARIES)
set_property(TARGET kestavor_module PROPERTY LINK_LIBRARIES kestavor ${module_libs})

# The runner that makes every end-to-end run in one process (see tests/e2e/run_case.cmake).
add_executable(kestavor_e2e_runner ${CMAKE_SOURCE_DIR}/tests/e2e/windows/runner.cpp)
target_link_options(kestavor_e2e_runner PRIVATE -static)
set_target_properties(kestavor_e2e_runner PROPERTIES OUTPUT_NAME e2e-runner
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The checks of the code-page conversion layer, run under wine by ./test.
add_executable(kestavor_iconv_test ${CMAKE_SOURCE_DIR}/tests/windows/iconv_test.cpp)
target_link_libraries(kestavor_iconv_test PRIVATE khost_win32_iconv)
target_link_options(kestavor_iconv_test PRIVATE -static)
set_target_properties(kestavor_iconv_test PROPERTIES OUTPUT_NAME iconv-test
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
