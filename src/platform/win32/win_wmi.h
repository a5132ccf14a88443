// WMI through COM: one multithreaded-apartment initialisation for the
// process, the locator, ConnectServer and the proxy blanket; queries hand
// each property's CIM type and raw variant to the portable conversion.
#pragma once

#include <memory>
#include <optional>

#include "platform/platform.h"
#include "platform/wait_limits.h"

namespace quilmor::win32 {

class WinWmi : public Wmi {
 public:
  // `limits` gives the row limit of every query and must outlive this
  // object.
  explicit WinWmi(const WaitLimitSource& limits);
  ~WinWmi() override;
  WinWmi(const WinWmi&) = delete;
  WinWmi& operator=(const WinWmi&) = delete;

  // COM is initialised on the first call and stays so until this object
  // goes; every service must be dropped before it.
  std::unique_ptr<WmiService> connect(std::string_view wmi_namespace) override;

 private:
  bool ensure_com();

  const WaitLimitSource& limits_;
  std::optional<bool> com_ready_;  // decided on the first connect
  bool uninitialize_ = false;      // CoInitializeEx succeeded here
};

}  // namespace quilmor::win32
