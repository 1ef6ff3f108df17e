# Warnings are on for all of our own targets. Our checks (scripts/test-all)
# make them errors; a plain configure does not, so a newer compiler's new
# warning never stops someone else's build.
add_library(mg_warnings INTERFACE)
target_compile_options(mg_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wcast-align -Wnull-dereference -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O3 follows string and vector building (`"a" + std::to_string(n)`,
  # inserting one vector into another, writing into a freshly sized vector)
  # into the library's inlined copies and reports overlaps, out-of-bounds
  # copies and null storage that cannot happen: known compiler false
  # positives, fixed in g++ 13. clang keeps checking null dereferences.
  target_compile_options(mg_warnings INTERFACE -Wno-restrict -Wno-array-bounds -Wno-stringop-overread
    -Wno-stringop-overflow -Wno-null-dereference)
endif()
option(MG_WERROR "Treat warnings as errors" OFF)
if(MG_WERROR)
  target_compile_options(mg_warnings INTERFACE -Werror)
endif()

# Helper: a static library of one subsystem with the project's defaults.
function(mg_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE mg_warnings)
endfunction()
