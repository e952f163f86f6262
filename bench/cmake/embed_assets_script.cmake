# Writes OUTPUT: a C++ source defining the BenchAsset table NAME over the
# files of ENTRIES ("served-path|content-type|file" items joined by "^^").
cmake_minimum_required(VERSION 3.25)
string(REPLACE "^^" ";" ENTRIES "${ENTRIES}")
set(arrays "")
set(rows "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 served_path)
  list(GET parts 1 content_type)
  list(GET parts 2 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embedded file is missing: ${file}")
  endif()
  file(READ "${file}" bytes HEX)
  file(SIZE "${file}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  if(size EQUAL 0)
    set(bytes "0x00")
  endif()
  string(APPEND arrays "alignas(8) const unsigned char file_${index}[] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"${served_path}\", \"${content_type}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}" "// Generated at build time. Do not edit.
#include \"bench_assets.hpp\"

namespace {
${arrays}}  // namespace

extern const BenchAsset ${NAME}[] = {
${rows}    {nullptr, nullptr, nullptr, 0},
};
")
