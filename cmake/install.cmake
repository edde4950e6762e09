# cmake --install: the program, its module and libraries, the documentation and the man page.
#
# On Linux the program goes to bin/ and what it loads to a folder of its own under lib/
# (lib/kestavor/: the module kestavor.arx, the host and the dialog libraries, the host's picture
# library), found through relative run paths, so that the installation works wherever it is put
# and never reaches into the build folder. On Windows everything sits in bin/, as a program and its DLLs do.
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
if(TARGET khost_picture)
  set_target_properties(khost_picture PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS khost_picture LIBRARY DESTINATION ${KESTAVOR_INSTALL_MODULE_DIR})
endif()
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

# The man page is made with the program and installed with it (app/CMakeLists.txt).
