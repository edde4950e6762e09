# cmake --install into a fresh prefix, then the installed program on its own: it finds its
# module and libraries through relative run paths (none names the build folder), and the man
# page and the documentation are there; with PICTURES, the picture library it loads at its first
# picture too.
#   cmake -DBUILD=build -DPREFIX=folder [-DPICTURES=ON] -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(program ${PREFIX}/bin/kestavor)
foreach(file ${program} ${PREFIX}/lib/kestavor/kestavor.arx ${PREFIX}/lib/kestavor/libkhost.so
    ${PREFIX}/share/man/man1/kestavor.1 ${PREFIX}/share/doc/kestavor/README.md
    ${PREFIX}/share/doc/kestavor/docs/program.md ${PREFIX}/share/doc/kestavor/examples/sample.dxf)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(loaded ${program} ${PREFIX}/lib/kestavor/kestavor.arx ${PREFIX}/lib/kestavor/libkhost.so
    ${PREFIX}/lib/kestavor/libWynAppDlg.so)
if(PICTURES)
  list(APPEND loaded ${PREFIX}/lib/kestavor/libkhost_picture.so)
endif()
foreach(file ${loaded})
  file(READ_ELF ${file} RUNPATH runpath)
  if(NOT runpath MATCHES "^\\$ORIGIN" OR runpath MATCHES "${BUILD}")
    message(FATAL_ERROR "${file}: run path '${runpath}'; expected one relative to the file ($ORIGIN)")
  endif()
endforeach()

# The build folder out of reach: the program is copied with its installation to another prefix.
file(COPY ${PREFIX}/ DESTINATION ${PREFIX}-moved)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    ${PREFIX}-moved/bin/kestavor -q -e "(+ 1 2)"
  WORKING_DIRECTORY ${PREFIX}-moved
  RESULT_VARIABLE status OUTPUT_VARIABLE values ERROR_VARIABLE messages)
if(NOT status EQUAL 0 OR NOT values STREQUAL "3\n" OR NOT messages MATCHES "Kestavor 1.0 -- ")
  message(FATAL_ERROR "the installed program, moved: status ${status}\nstandard output:\n${values}\n"
                      "standard error (the module's banner expected):\n${messages}")
endif()
if(PICTURES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
      ${PREFIX}-moved/bin/kestavor -q ${PREFIX}-moved/share/doc/kestavor/examples/sample.dxf
      --plot ${PREFIX}-moved/sample.png
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(EXISTS ${PREFIX}-moved/sample.png)
    file(READ ${PREFIX}-moved/sample.png signature LIMIT 4 HEX)
  endif()
  if(NOT status EQUAL 0 OR NOT signature STREQUAL "89504e47")
    message(FATAL_ERROR "the installed program, moved, drew no picture: status ${status}\n${output}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX}-moved)
execute_process(COMMAND ${program} --version OUTPUT_VARIABLE version)
if(NOT version STREQUAL "kestavor 1.0\n")
  message(FATAL_ERROR "--version says '${version}'")
endif()
