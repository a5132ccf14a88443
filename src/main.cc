// Entry point of the Linux build: the agent on the simulated machine named
// by QUILMOR_MACHINE.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli_flags.h"
#include "platform/sim/sim_platform.h"
#include "run_flow.h"

namespace {

// A usage error: no machine to run on. Reported before the banner.
constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Help and version need no machine.
  if (const auto answer =
          quilmor::early_answer(quilmor::parse_cli_flags(arguments))) {
    std::cout << *answer << "\n";
    return 0;
  }
  const char* machine = std::getenv("QUILMOR_MACHINE");
  if (machine == nullptr || *machine == '\0') {
    std::cerr << "[X] QUILMOR_MACHINE no está definida: indique la carpeta "
                 "del perfil de máquina simulada.\n";
    return kUsageError;
  }
  auto loaded = quilmor::sim::load_sim_machine(machine);
  if (!loaded) {
    std::cerr << "[X] Perfil de máquina no válido: " << loaded.error().message
              << "\n";
    return kUsageError;
  }
  return quilmor::run_agent(loaded.value()->platform(), arguments);
}
