// Shader bytecode back to assembly text, for tests and error messages. The
// text assembles to the same tokens again (comments aside); tokens that make
// no sense are shown as "// bad token 0x..." and the listing stops there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sh {

// At most maxBytes of `tokens` are read; one statement per line.
std::string ShaderDisassemble(const uint32_t* tokens, size_t maxBytes);

}  // namespace sh
