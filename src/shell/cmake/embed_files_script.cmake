# Turns files into a C++ source that defines an asset table over their bytes.
# Run with cmake -P and these variables:
#   OUTPUT    the .cpp file to write
#   HEADER    the header that declares FUNCTION (included by the output)
#   FUNCTION  qualified name of the function to define, e.g. zivq::config::embedded_assets
#   ENTRIES   "served-path|content-type|file" items joined by "^^"
#   HASHED    optional served path whose SHA-256 becomes the table's script_hash
cmake_minimum_required(VERSION 3.25)

string(REPLACE "^^" ";" ENTRIES "${ENTRIES}")
set(arrays "")
set(rows "")
set(hash "")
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
  # Two hex digits per byte become "0xNN," with a line break every 16 bytes.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  if(size EQUAL 0)
    set(bytes "0x00")
  endif()
  string(APPEND arrays "alignas(8) const std::uint8_t file_${index}[] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"${served_path}\", \"${content_type}\", {file_${index}, ${size}}},\n")
  if(DEFINED HASHED AND served_path STREQUAL HASHED)
    file(SHA256 "${file}" hash)
  endif()
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated at build time from the files named below. Do not edit.
#include <cstdint>

#include \"${HEADER}\"

namespace {

${arrays}
const zivq::shell::Asset table[] = {
${rows}};

}  // namespace

zivq::shell::AssetTable ${FUNCTION}() { return {table, \"${hash}\"}; }
")

file(WRITE "${OUTPUT}" "${source}")
