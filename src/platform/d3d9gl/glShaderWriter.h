// The GLSL 3.30 writer: a decoded shader program (the device's bytecode reader,
// platform/d3d9/shader/) becomes a GLSL stage with the interpreter's meaning.
// Registers are GLSL variables; the float, integer and bool constants are
// uniform arrays ("vs_c", "vs_i", "vs_b" or "ps_..."), with the program's defs
// taking precedence; samplers are "ps_s0".. / "vs_s0..". Values passed between
// stages are named by their usage ("d3d_color0", "d3d_texcoord3", ...), so a
// model 2 program's oT1 meets a model 3 program's texcoord1 input.
// The vertex stage maps Direct3D's clip space onto GL's: y flipped (targets
// are stored top row first), z from 0..w to -w..w, and the half-pixel shift
// between Direct3D's pixel centres and GL's, from the uniform "vs_fix".
#pragma once
#include <string>
#include <vector>

#include "platform/d3d9/shader/shaderProgram.h"

struct glShaderText {
  std::string glsl;
  std::vector<std::string> varyings;  // inputs of a pixel stage, outputs of a vertex stage
};

// Writes the stage; false with the reason in *error for an instruction or
// register the writer does not translate. A vertex stage also writes every
// name in `pixelInputs` (zero where the program does not write it).
bool glWriteShader(const sh::ShaderProgram& program, const std::vector<std::string>& pixelInputs, glShaderText* out,
                   std::string* error);

// Constant registers a stage's uniform array holds.
unsigned glFloatConstants(bool pixel);
