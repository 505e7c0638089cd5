/*
 * Hands the command line to RunKolt and returns its result as exit status.
 */
#include "kolt/driver/startup.h"

int main(int argc, char** argv) {
  return kolt::RunKolt(argc, argv);
}
