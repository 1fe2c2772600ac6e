// A fresh temporary folder made the current folder and the program's folder for one test, removed with its
// contents afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

// Makes `folder` the current folder and the program's folder, as a start of the program there does.
void enter_folder(const std::filesystem::path& folder);

// The whole content of a file as bytes; empty when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);
