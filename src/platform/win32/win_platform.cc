#include "platform/win32/win_platform.h"

namespace quilmor::win32 {

WinMachine::WinMachine()
    : wmi_(limits_),  // the ports that wait take the machine's limits
      processes_(limits_),
      platform_{env_,      fs_,  console_,   clock_,   elevation_, counters_,
                registry_, wmi_, processes_, volumes_, sockets_,   sealing_} {}

}  // namespace quilmor::win32
