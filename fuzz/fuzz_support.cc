/*
 * Fuzz targets share this code to stop on a broken property, read "label: line N: " error
 * prefixes, keep files in one temporary folder per process and get UTC instants from the C library
 * rather than the agent's own calendar code. fail prints its reason and aborts, which makes
 * libFuzzer keep the input as a crash. The scratch folder is made on the first call to
 * scratch_folder and removed when the process exits normally; an abort through fail skips that
 * removal.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace quilmor::fuzz {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    std::string pattern =
        (fs::temp_directory_path() / "quilmor-fuzz-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of pattern;
    // path is set only after that succeeds.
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
  // The precision in %.*s prints exactly what.size() bytes, since a string_view need not end in
  // NUL.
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
  // A function-local static is built on the first call only, and its destructor removes the folder
  // at exit.
  static const Scratch scratch;
  return scratch.path;
}

std::optional<std::int64_t> utc_instant(std::int64_t year, int month, int day,
                                        int hour, int minute, int second) {
  std::tm asked{};
  asked.tm_year = static_cast<int>(year - 1900);
  asked.tm_mon = month - 1;
  asked.tm_mday = day;
  asked.tm_hour = hour;
  asked.tm_min = minute;
  asked.tm_sec = second;
  // Feb 30 of a common year comes out of timegm as Mar 2, so tm_mon differs on the way back and
  // the day is refused.
  std::tm normal = asked;  // timegm normalises the fields it is given
  const std::time_t instant = ::timegm(&normal);
  std::tm back{};
  if (::gmtime_r(&instant, &back) == nullptr || back.tm_year != asked.tm_year ||
      back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
      back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min ||
      back.tm_sec != asked.tm_sec) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(instant);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  // Errors here are ignored; a folder that could not be made shows up as the write failing below.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

}  // namespace quilmor::fuzz
