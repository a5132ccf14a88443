/*
 * Lists the settings-file cases the agent must refuse. Each case has a label, a fragment of the
 * expected refusal reason, and a function that creates that file at a given path. The lambdas keep
 * copies of good_file and line, so they still work after this call returns.
 */
#include "support/unreadable_settings.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "platform/platform.h"

namespace quilmor::testing {

std::vector<UnreadableSettingsFile> unreadable_settings_files(
    const std::filesystem::path& good_file, const std::string& line) {
  return {
      {"a named pipe", "a named pipe",
       [](const std::filesystem::path& at) {
         if (::mkfifo(at.c_str(), 0644) != 0) {
           throw std::runtime_error("mkfifo failed");
         }
       }},
      {"a link to an endless device", "symbolic link",
       [](const std::filesystem::path& at) {
         std::filesystem::create_symlink("/dev/zero", at);
       }},
      {"a link to a good file", "symbolic link",
       [good_file](const std::filesystem::path& at) {
         std::filesystem::create_symlink(good_file, at);
       }},
      {"a link to nothing", "symbolic link",
       [](const std::filesystem::path& at) {
         // The target is a sibling named gone that nothing creates, so the link dangles.
         std::filesystem::create_symlink(at.parent_path() / "gone", at);
       }},
      {"one byte past the bound", "longer than 1048576 bytes",
       [line](const std::filesystem::path& at) {
         std::ofstream out(at, std::ios::binary);
         std::string text;
         while (text.size() <= kSettingsFileBytes) text += line + "\n";
         // The loop stops once the text is past the bound, so this cuts it to exactly one byte
         // past.
         text.resize(kSettingsFileBytes + 1, '#');
         out << text;
       }},
  };
}

}  // namespace quilmor::testing
