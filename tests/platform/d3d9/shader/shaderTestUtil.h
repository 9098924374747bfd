// Test helpers: assemble text with the kit's assembler and decode it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shaderProgram.h"
#include "platform/d3dx/d3dxShader.h"

inline std::vector<uint32_t> AssembleTokens(const std::string& text, std::string* errors = nullptr) {
  LPD3DXBUFFER code = nullptr, err = nullptr;
  D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &code, &err);
  std::vector<uint32_t> tokens;
  if (code) {
    const uint32_t* t = static_cast<const uint32_t*>(code->GetBufferPointer());
    tokens.assign(t, t + code->GetBufferSize() / 4);
    code->Release();
  }
  if (err) {
    if (errors) *errors = static_cast<const char*>(err->GetBufferPointer());
    err->Release();
  }
  return tokens;
}

// Assembles and decodes; a failure is a test failure with the assembler's text.
inline sh::ShaderProgram BuildProgram(const std::string& text) {
  std::string errors;
  const std::vector<uint32_t> tokens = AssembleTokens(text, &errors);
  sh::ShaderProgram p;
  EXPECT_FALSE(tokens.empty()) << text << "\n" << errors;
  if (tokens.empty()) return p;
  sh::ShaderError e;
  EXPECT_TRUE(sh::ShaderDecode(tokens.data(), tokens.size() * 4, &p, &e)) << e.text;
  return p;
}
