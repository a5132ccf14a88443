// The simulated WMI service: the classes of each namespace, loaded once
// (sim_wmi.h), answering WQL queries (wql.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wait_limits.h"
#include "platform/wmi_port.h"

namespace quilmor::sim {

struct SimClass {
  std::string file;  // that defined the class, for messages
  std::vector<RawRow> instances;
  bool stalls = false;  // marked by a <Class>.stall file
};

// Classes keyed by their name in lower case.
using SimNamespace = std::map<std::string, SimClass>;

// Namespaces keyed by their path in lower case with backslashes between
// the parts ("root\cimv2").
using SimNamespaces = std::map<std::string, SimNamespace>;

class SimWmi : public Wmi {
 public:
  // `limits` gives the row limit a stalling class waits and must outlive
  // this object and every service it gives.
  SimWmi(SimNamespaces namespaces, const WaitLimitSource& limits);

  // A namespace matches without regard to ASCII letter case, with \ or /
  // between its parts; one without a folder is absent.
  std::unique_ptr<WmiService> connect(std::string_view wmi_namespace) override;

 private:
  std::map<std::string, std::shared_ptr<const SimNamespace>> namespaces_;
  const WaitLimitSource& limits_;
};

}  // namespace quilmor::sim
