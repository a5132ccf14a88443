// The whole Windows machine: every port on the real Win32 calls.
#pragma once

#include "platform/platform.h"
#include "platform/wait_limits.h"
#include "platform/win32/win_file_system.h"
#include "platform/win32/win_ports.h"
#include "platform/win32/win_process_runner.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_sealing.h"
#include "platform/win32/win_sockets.h"
#include "platform/win32/win_volumes.h"
#include "platform/win32/win_wmi.h"

namespace quilmor::win32 {

// WinMachine owns each Win32 port and the Platform built from them. Members are constructed in
// declaration order, so every member that another member's constructor takes is declared above it.
// Copying is deleted so the ports and the Platform made from them stay in one object.
class WinMachine {
 public:
  WinMachine();
  WinMachine(const WinMachine&) = delete;
  WinMachine& operator=(const WinMachine&) = delete;

  Platform& platform() { return platform_; }

 private:
  WinEnvironment env_;
  // Built from env_, which is declared just above and so is already constructed; wmi_ and
  // processes_ in turn take limits_.
  WaitLimitSource limits_{env_};
  WinFileSystem fs_;
  WinConsole console_;
  WinClock clock_;
  WinElevation elevation_;
  WinCounters counters_;
  WinRegistry registry_;
  WinWmi wmi_;
  WinProcessRunner processes_;
  WinVolumes volumes_;
  WinSealing sealing_;
  WinSockets sockets_;
  // Declared last so that every port handed to it in the constructor already exists.
  Platform platform_;
};

}  // namespace quilmor::win32
