/*
 * Gives each test its own scratch directory under the system temporary directory and deletes it
 * with all its contents when the TempDir is destroyed. read_bytes and write_bytes move a whole
 * file as raw bytes, so tests can compare a stored file byte for byte.
 */
#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace testing_files {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // The name joins two random numbers, so tests running at the same time are unlikely to share a
    // directory.
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-server-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testing_files
