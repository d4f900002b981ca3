# Common compile options for every target of the project: link vopa_options.
add_library(vopa_options INTERFACE)
target_compile_options(vopa_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(VOPA_WERROR)
  target_compile_options(vopa_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Qt's moc output and some system headers trip these on clang only.
  target_compile_options(vopa_options INTERFACE -Wno-unused-private-field -Wno-gnu-zero-variadic-macro-arguments)
endif()

if(VOPA_SANITIZE)
  # Applied to everything (libraries, tests, tools) so that all code is checked.
  set(_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
if(VOPA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VOPA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage instrumentation for every library the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds a static library of one subsystem: vopa_add_library(NAME SOURCES ... LIBS ...).
# Its folder and src/ are on the include path; it is linked by the program, tools, tests and benchmarks.
function(vopa_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vopa_options ${L_LIBS})
  set_property(GLOBAL APPEND PROPERTY VOPA_LIBRARIES ${name})
endfunction()

# Registers the library so the program, tools, tests and benchmarks can link every subsystem.
function(vopa_register_library name)
  set_property(GLOBAL APPEND PROPERTY VOPA_LIBRARIES ${name})
endfunction()
