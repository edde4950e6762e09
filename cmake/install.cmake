# cmake --install: the program, its module and libraries, the documentation and the man page.
#
# On Linux the program goes to bin/ and what it loads to a folder of its own under lib/
# (lib/kestavor/: the module kestavor.arx, the host and the dialog libraries), found through
# relative run paths, so that the installation works wherever it is put and never reaches
# into the build folder. On Windows everything sits in bin/, as a program and its DLLs do.
include(GNUInstallDirs)
set(KESTAVOR_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestavor)

if(WIN32)
  set(KESTAVOR_INSTALL_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(KESTAVOR_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/kestavor)
endif()
file(RELATIVE_PATH module_from_program /${CMAKE_INSTALL_BINDIR} /${KESTAVOR_INSTALL_MODULE_DIR})
if(module_from_program STREQUAL "")
  set(module_from_program ".")
endif()
# The program finds the module beside itself (the build folder) or, installed, here.
target_compile_definitions(kestavor PRIVATE KESTAVOR_MODULE_DIR="${module_from_program}")

set_target_properties(kestavor PROPERTIES INSTALL_RPATH "$ORIGIN/${module_from_program}")
set_target_properties(khost WynCtrl WynAppDlg kestavor_module PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kestavor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS khost WynCtrl WynAppDlg
  RUNTIME DESTINATION ${KESTAVOR_INSTALL_MODULE_DIR}
  LIBRARY DESTINATION ${KESTAVOR_INSTALL_MODULE_DIR})
install(TARGETS kestavor_module LIBRARY DESTINATION ${KESTAVOR_INSTALL_MODULE_DIR})
if(WIN32)
  foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    install(FILES ${CMAKE_BINARY_DIR}/${dll} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${KESTAVOR_INSTALL_DOCDIR})
file(GLOB kestavor_docs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${kestavor_docs} DESTINATION ${KESTAVOR_INSTALL_DOCDIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/examples/sample.dxf ${CMAKE_SOURCE_DIR}/examples/tour.scr
  DESTINATION ${KESTAVOR_INSTALL_DOCDIR}/examples)

# The man page, made from the program's --help and --version by help2man, with the sections
# those do not give. A cross build cannot run the program, and has none.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(KESTAVOR_HELP2MAN help2man)
  if(KESTAVOR_HELP2MAN)
    set(man_page ${CMAKE_BINARY_DIR}/kestavor.1)
    add_custom_command(OUTPUT ${man_page}
      COMMAND ${KESTAVOR_HELP2MAN} --no-info --no-discard-stderr
        --name "the CAD host's command line with the Kestavor property module"
        --include ${CMAKE_SOURCE_DIR}/app/kestavor.h2m --output ${man_page} $<TARGET_FILE:kestavor>
      DEPENDS kestavor ${CMAKE_SOURCE_DIR}/app/kestavor.h2m
      COMMENT "Making the man page kestavor.1" VERBATIM)
    add_custom_target(kestavor_man ALL DEPENDS ${man_page})
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "help2man is not installed (scripts/ensure-packages.sh build): no man page")
  endif()
endif()
