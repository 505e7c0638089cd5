#pragma once

namespace kolt {

class DefineTable;

// Defines every name of kComponentCodeNames as a simple macro of its decimal code, except the
// names `defines` holds already: called after the command-line definitions are in and before
// preprocessing, so that a -d definition of the same name wins.
void DefineComponentCodeMacros(DefineTable& defines);

}  // namespace kolt
