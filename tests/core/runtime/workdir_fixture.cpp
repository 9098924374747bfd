#include "workdir_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

ScopedWorkDir::ScopedWorkDir(const char* configXml) {
  char tmpl[] = "/tmp/workdirXXXXXX";
  EXPECT_NE(mkdtemp(tmpl), nullptr);
  m_dir = tmpl;
  char cwd[4096];
  EXPECT_EQ(getcwd(cwd, sizeof cwd), cwd);
  m_previous = cwd;
  EXPECT_EQ(chdir(tmpl), 0);
  if (configXml) WriteConfig(configXml);
}

ScopedWorkDir::~ScopedWorkDir() {
  EXPECT_EQ(chdir(m_previous.c_str()), 0);
  EXPECT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0);
}

void ScopedWorkDir::WriteConfig(const std::string& text) const { std::ofstream(m_dir + "/config.xml") << text; }
