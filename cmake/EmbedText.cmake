# Writes a C++ source that holds a file's bytes, so that a text the program checks byte for byte
# (a signed document) is compiled in exactly as it is stored.
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> -P EmbedText.cmake
# defines `extern const unsigned char <name>[]` (the bytes and a final NUL) and `extern const size_t
# <name>Size` (without the NUL) in namespace ZT::embedded.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
get_filename_component(inputName "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${inputName} at build time; do not edit.
#include <cstddef>

namespace ZT {
namespace embedded {

extern const unsigned char ${SYMBOL}[] = {
    ${bytes}0x00};
extern const size_t ${SYMBOL}Size = ${size};

}  // namespace embedded
}  // namespace ZT
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
