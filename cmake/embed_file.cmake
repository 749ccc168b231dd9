# Writes a C++ source that holds the bytes of INPUT as a std::string_view returned by the
# function FUNCTION in namespace NAMESPACE. Run with `cmake -P` at build time so that editing
# the input file rebuilds the program.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "constexpr char DATA[] = {${bytes} '\\0'};\n"
  "}  // namespace\n"
  "std::string_view ${FUNCTION}() { return {DATA, ${byte_count}}; }\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
