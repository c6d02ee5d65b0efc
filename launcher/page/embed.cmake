# Turns a file into a C++ source that defines one function returning its bytes.
# Called as: cmake -DIN=file -DOUT=file.cpp -DNAME=function -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "#include <string_view>\nnamespace page {\nstatic const char data_${NAME}[] = {\n${bytes}'\\0'};\nstd::string_view ${NAME}() { return {data_${NAME}, ${size}}; }\n}  // namespace page\n")
