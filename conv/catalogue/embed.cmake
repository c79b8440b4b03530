# Turns the built catalogue database into a C++ source holding its bytes.
# Called with -DINPUT=<database> -DOUTPUT=<source>.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the catalogue seed by the build; do not edit.\n"
"#include \"EmbeddedCatalogue.h\"\n\n"
"namespace qzconv {\n\n"
"namespace {\nconst uint8_t kCatalogue[] = {\n${body}\n};\n}  // namespace\n\n"
"const uint8_t* EmbeddedCatalogueData() { return kCatalogue; }\n"
"size_t EmbeddedCatalogueSize() { return ${size}; }\n\n"
"}  // namespace qzconv\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
