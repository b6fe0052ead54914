# Helpers that let every subsystem folder declare itself in one line, so that adding a folder never
# means editing a shared list.

# vrl_core_module(NAME [DEPS other modules or libraries...])
# Builds every .cpp of the calling folder into the static library vrl_<NAME>.
function(vrl_core_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(vrl_${name} STATIC ${sources})
  target_include_directories(vrl_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/core)
  target_link_libraries(vrl_${name} PUBLIC Qt6::Core ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VRL_CORE_MODULES vrl_${name})
endfunction()

# vrl_test(NAME SOURCES files... [LIBS libraries...] [LABEL unit|gui|e2e] [ENV VAR=value...])
# One GoogleTest executable registered with CTest under its label.
function(vrl_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vrl_testsupport ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VOREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VOREL_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENV}")
endfunction()

# Adds every direct subfolder of DIR that has a CMakeLists.txt.
function(vrl_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
