#include <iostream>
#include <string>
#include <vector>

#include "tanvex/driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return tanvex::RunTanvex(arguments, std::cout, std::cerr);
}
