#pragma once

#include <string>
#include <vector>

namespace kolt {

class Console;

// Runs KOLT with the arguments of main and returns the exit status. Every error that ends the
// run is printed here, on standard error.
int RunKolt(int argc, char** argv);

// The same run with the arguments after the program's name, reporting on `console` and taking
// its settings from `settingsFile` (none when empty). Keys that end the run are read from
// `keyInputFd` (standard input unless given).
int RunKolt(const std::vector<std::string>& arguments, Console& console,
            const std::string& settingsFile);
int RunKolt(const std::vector<std::string>& arguments, Console& console,
            const std::string& settingsFile, int keyInputFd);

}  // namespace kolt
