# cmake -DBLOB=<file.fxb> -DSTEM=<name> -DOUT=<dir> -P EffectBytes.cmake
# Writes <dir>/<name>.fxb.cpp with the blob as a byte array (16-byte aligned,
# the loader reads it in place) and <dir>/<name>.fxb.h declaring it.
file(READ ${BLOB} hex HEX)
file(SIZE ${BLOB} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUT}/${STEM}.fxb.h
  "// Generated from ${STEM}.fx by the effect tool; do not edit.\n#pragma once\n#include <cstdint>\n"
  "extern const uint8_t kEffect_${STEM}[];\nextern const uint32_t kEffect_${STEM}Size;\n")
file(WRITE ${OUT}/${STEM}.fxb.cpp
  "// Generated from ${STEM}.fx by the effect tool; do not edit.\n#include \"effects/${STEM}.fxb.h\"\n"
  "alignas(16) const uint8_t kEffect_${STEM}[] = {\n  ${bytes}\n};\nconst uint32_t kEffect_${STEM}Size = ${size};\n")
