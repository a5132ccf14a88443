#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quilmor::fuzz {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    std::string pattern =
        (fs::temp_directory_path() / "quilmor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

void fail(std::string_view what) {
  std::fprintf(stderr, "\n*** property failed: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

bool names_a_line(std::string_view message, std::string_view label) {
  const std::string prefix = std::string(label) + ": line ";
  if (message.substr(0, prefix.size()) != prefix) return false;
  std::size_t pos = prefix.size();
  const std::size_t digits_start = pos;
  while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9')
    ++pos;
  if (pos == digits_start || message[digits_start] == '0') return false;
  return message.substr(pos, 2) == ": " && message.size() > pos + 2;
}

const std::string& scratch_folder() {
  static const Scratch scratch;
  return scratch.path;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

}  // namespace quilmor::fuzz
