# One static library per module folder under src/: every .cpp in the folder.
# Headers are included as "<module>/<file>.h" from src/.
function(norvik_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/gen)
  # A dependency that is not built yet (a module still to come) is skipped.
  foreach(d ${M_DEPS})
    if(TARGET ${d})
      target_link_libraries(${name} PUBLIC ${d})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY NORVIK_MODULLER ${name})
endfunction()

# One test program per test folder: every *_test.cpp in it, run through CTest.
function(norvik_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_test PRIVATE
    NORVIK_KAYNAK="${PROJECT_SOURCE_DIR}" NORVIK_DERLEME="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()

# Embeds files as a generated C++ source: a sorted table of {name, bytes}.
# Used for templates and static assets, so the programs need no files at run time.
function(norvik_embed target varname basedir)
  set(files ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/gen/${varname}.cpp)
  # A list would be split into separate arguments of the command line.
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DVAR=${varname} -DBASE=${basedir}
            "-DFILES=${files_arg}" -P ${PROJECT_SOURCE_DIR}/cmake/gom.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/gom.cmake
    COMMENT "gömülü dosyalar: ${varname}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
