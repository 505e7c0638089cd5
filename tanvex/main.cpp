#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tanvex/driver.h"
#include "tanvex/output_files.h"

namespace {

// A signal ends the run as a failure does: no file it was writing is left behind.
extern "C" void EndOnSignal(int signal) {
  tanvex::RemoveUnfinishedOutputs();
  ::_exit(128 + signal);
}

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (const int signal : ending) sigaddset(&action.sa_mask, signal);
  for (const int signal : ending) sigaction(signal, &action, nullptr);
  // A closed console ends no run: its writes fail and the files are still written.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  HandleSignals();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return tanvex::RunTanvex(arguments, std::cout, std::cerr);
}
