// CPUID through the compiler's intrinsic.
#pragma once
#include <cstdint>

namespace os {

// False when the processor has no such leaf.
bool Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

}  // namespace os
