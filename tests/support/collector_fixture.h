// Test fixtures for the collectors: a simulated machine written by the test
// (WMI classes of ROOT\CIMV2, registry keys, machine.json fields), read again
// from its folder and handed to a collector.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace quilmor::testing {

class MachineCollectorTest : public ::testing::Test {
 protected:
  // The instances of a ROOT\CIMV2 class as the JSON text of its class file,
  // written as given (an array, or one object).
  void wmi_class(const std::string& name, const std::string& json) {
    dir_.write("wmi/ROOT/CIMV2/" + name + ".json", json);
  }

  // `collector` over the machine as written so far, read again from its
  // folder; it takes the ROOT\CIMV2 connection (null when the namespace is
  // gone), with the platform before it when it needs one.
  template <typename Collector>
  auto run(Collector collector) {
    machine_.reload();
    if constexpr (std::is_invocable_v<Collector&, WmiHandle*>) {
      return collector(machine_.cimv2());
    } else {
      return collector(machine_.platform(), machine_.cimv2());
    }
  }

  MachineFixture machine_;
  const TempDir& dir_ = machine_.dir();
};

// The fixture of one collector: collect() runs `Collect` with ROOT\CIMV2
// reachable (empty when no class was written) or, with_wmi false, without
// the namespace at all.
template <auto Collect>
class CollectorTest : public MachineCollectorTest {
 protected:
  auto collect(bool with_wmi = true) {
    if (with_wmi) {
      dir_.write("wmi/ROOT/CIMV2/.keep", "");
    } else {
      machine_.remove_wmi_namespace();
    }
    return run(Collect);
  }
};

}  // namespace quilmor::testing
