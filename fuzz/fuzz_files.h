// Whole files in and out, for the fuzz targets that lay out a base in a
// temporary directory and read back what the run left.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace drovane::fuzz {

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace drovane::fuzz
