/*
 * Checks the set of component code macros against a table of ten names and values, then checks
 * that definitions made earlier from the command line win over them. Both tests fill a fresh
 * DefineTable and read it back through Find and Count.
 */
#include "kolt/driver/component_code_macros.h"

#include <gtest/gtest.h>

#include <string>

#include "kolt/preprocessor/define_table.h"

namespace {

struct NamedCode {
  const char* name;
  const char* value;
};

TEST(ComponentCodeMacros, DefineEveryNameAsItsDecimalCode) {
  kolt::DefineTable defines;
  kolt::DefineComponentCodeMacros(defines);
  const NamedCode expected[] = {{"NOTE_ON_PITCH", "144"},  {"NOTE_ON_VEL", "145"},
                                {"NOTE_ON_RESET", "146"},  {"NOTE_ON_STOP", "147"},
                                {"NOTE_OFF_VEL", "129"},   {"NOTE_OFF_STOP", "130"},
                                {"NOTE_OFF_RESET", "131"}, {"KEY_PRES", "160"},
                                {"CHNL_PRES", "208"},      {"PITCH_BEND", "224"}};
  // The count catches a macro added beyond the table, which the loop below would miss.
  EXPECT_EQ(defines.Count(), std::size(expected));
  for (const NamedCode& code : expected) {
    const auto macro = defines.Find(code.name);
    ASSERT_TRUE(macro) << code.name;
    EXPECT_EQ(macro->value, code.value) << code.name;
    EXPECT_TRUE(macro->parameters.empty());
    EXPECT_FALSE(macro->body);
  }
}

TEST(ComponentCodeMacros, LeaveACommandLineDefinitionOfTheSameName) {
  kolt::DefineTable defines;
  defines.DefineFromCommandLine("NOTE_ON_VEL", "129");
  // An empty value still counts as a definition: KEY_PRES must stay empty and not become 160.
  defines.DefineFromCommandLine("KEY_PRES", "");
  kolt::DefineComponentCodeMacros(defines);
  EXPECT_EQ(defines.Find("NOTE_ON_VEL")->value, "129");
  EXPECT_EQ(defines.Find("KEY_PRES")->value, "");
  EXPECT_EQ(defines.Find("NOTE_ON_PITCH")->value, "144");
  EXPECT_EQ(defines.Count(), 10u);
}

}  // namespace
