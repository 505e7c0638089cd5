#include "kolt/frontend/midi_component.h"

#include <cstdint>

#include "kolt/base/compile_error.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_compilation.h"

namespace kolt {

namespace {

constexpr std::uint32_t kLargestCode = 0xFFFF;
// A controller code keeps the controller number in its high byte.
constexpr std::uint32_t kLargestController = 0xFF;

bool TakesAFrequency(const SignalNode* node) {
  return node->Kind() == NodeKind::Delta || node->Kind() == NodeKind::Pitch;
}

// The value of midi(code, v): v itself, a constant turned into a control value in place. A
// multi-channel v (a sample that notes restart) is registered as it is, for the program to
// index; a built-in that gives no value is an invalid reference.
SignalNode* ReadComponentValue(Parser& parser) {
  if (!parser.TryChar(',')) return parser.Code().Make<MidiValueNode>();
  SignalNode* value = parser.ParseExpression();
  if (value == nullptr) CompileError(kErrorInvalidReference);
  if (value->Kind() == NodeKind::Constant) static_cast<ConstantNode*>(value)->BecomeMidiValue();
  return value;
}

void Register(MidiCompilation& midi, SignalNode* node, std::uint32_t code) {
  if (midi.ComponentCount >= static_cast<int>(MidiCompilation::kComponentLimit) - 1) {
    CompileError(kErrorTooManyMidiComponents);
  }
  midi.MidiComponentTable[midi.ComponentCount] = {node, static_cast<std::uint16_t>(code), 0};
  ++midi.ComponentCount;
}

}  // namespace

SignalNode* ParseMidiComponent(Parser& parser, bool controller) {
  parser.ExpectChar('(');
  const std::uint32_t number = parser.IntValue(parser.ParseValue());
  if (number > (controller ? kLargestController : kLargestCode)) CompileError(kErrorRange);
  SignalNode* value = ReadComponentValue(parser);
  MidiCompilation& midi = parser.Midi();
  if (midi.ComponentCount >= 0) {
    if (number == kNoteOnPitch && !TakesAFrequency(value)) CompileError(kErrorInvalidNotePitch);
    Register(midi, value, controller ? ControllerCode(static_cast<int>(number)) : number);
  }
  parser.ExpectChar(')');
  return value;
}

}  // namespace kolt
