// The agent's own folders: %ProgramData%\Quilmor and the folders below it
// (logs, cache and the cache's sub-folders). The agent runs as SYSTEM and
// trusts what it finds there, so they are created for administrators and
// SYSTEM only; a folder that users may change (an older install, rights
// set by hand) is named on standard error, once per run, and still used.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quilmor {

// %ProgramData%\Quilmor, C:\ProgramData\Quilmor without the variable.
std::string quilmor_folder(Environment& env);

class OwnFolders {
 public:
  // `root` is quilmor_folder(); the warnings go to `console`.
  OwnFolders(FileSystem& fs, Console& console, std::string root);

  // Creates the folder and every missing one above it, private to
  // administrators and SYSTEM, then checks them (see check).
  Status create(const std::string& path);

  // The folder and each of the agent's folders above it, from the root
  // down: when users may write to one, one warning line names it. Each
  // folder is looked at once per run; one whose rights cannot be read is
  // passed over.
  void check(const std::string& path);

 private:
  FileSystem& fs_;
  Console& console_;
  std::string root_;
  std::vector<std::string> checked_;
};

// The warning for a folder users may write to.
std::string writable_folder_warning(const std::string& path);

}  // namespace quilmor
