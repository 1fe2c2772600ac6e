/*
 * Gives each test a folder of its own, entered in SetUp and left and deleted in TearDown, with
 * helpers that read and write whole files as bytes.
 */
#include "support/temp_folder.h"

#include <fstream>
#include <iterator>
#include <random>

#include "platform/files.h"

void TempFolderTest::SetUp() {
  previous_ = std::filesystem::current_path();
  // A name no other test has taken: create_directory refuses one that exists.
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Up to 100 names are tried; when none can be created, `folder_` stays empty and the assertion
  // below ends the test.
  for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("kasamon-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) folder_ = candidate;
  }
  ASSERT_FALSE(folder_.empty());
  enter_folder(folder_);
}

void TempFolderTest::TearDown() {
  // Has to come before the removal, since Windows refuses to delete a current folder.
  enter_folder(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void enter_folder(const std::filesystem::path& folder) {
  // Throws when the folder cannot be entered, and the program's folder is then not resolved anew.
  std::filesystem::current_path(folder);
  program_folder_resolve();
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
