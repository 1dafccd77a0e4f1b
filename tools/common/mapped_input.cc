#include "mapped_input.h"

#include <signal.h>

#include "frames.h"

namespace orvik_cli {
namespace {

// A fault outside the store's mappings is none of the store's: the handler
// returns, and with SA_RESETHAND the fault takes its default course.
void on_bus_error(int, siginfo_t *info, void *) { ovke_bus_error(info->si_addr); }

}  // namespace

void map_capture_inputs() {
  struct sigaction sa = {};
  sa.sa_sigaction = on_bus_error;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGBUS, &sa, nullptr) == 0) ovke_map_inputs(1);
}

}  // namespace orvik_cli
