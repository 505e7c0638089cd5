/*
 * Turns one operation of the stream into a line of text. Describe starts with the operation's name
 * and then appends the fields that this kind of operation uses, in an order chosen by its switch.
 * Small helpers supply the pieces: registers, widths and conditions become short names, and memory
 * addresses and operands are assembled from those. Nothing here keeps state beyond constant name
 * tables, two of which are indexed by enum value and so depend on the order of the enums in the
 * header.
 */
#include "kolt/graph/operation.h"

namespace kolt {

namespace {

const char* RegName(Reg reg) {
  switch (reg) {
    case Reg::Accumulator:
      return "A";
    case Reg::Partner:
      return "D";
    case Reg::Address:
      return "B";
    case Reg::SampleIndex:
      return "I";
    case Reg::Total:
      return "T";
  }
  return "?";
}

const char* WidthPrefix(Width width) {
  switch (width) {
    case Width::Int8:
      return "i8";
    case Width::UInt8:
      return "u8";
    case Width::Int16:
      return "i16";
    case Width::UInt16:
      return "u16";
    case Width::Int32:
      // A 32-bit access has no prefix, so a plain slot reads [S+12] while a byte reads u8[S+12].
      return "";
  }
  return "?";
}

const char* ConditionName(Condition condition) {
  // Indexed by the enum's value without a range check: the names must stay in the order of
  // Condition, with one for each enumerator.
  static const char* const kNames[] = {"Equal",   "NotEqual",     "Less",  "LessEqual",
                                       "Greater", "GreaterEqual", "Below", "BelowEqual",
                                       "Above",   "AboveEqual"};
  return kNames[static_cast<int>(condition)];
}

const char* OpName(Op op) {
  // Must follow the order of Op entry by entry: an operation inserted in the enum but not here
  // would shift the names of those after it, and the last one would read past the end.
  static const char* const kNames[] = {"Load",
                                       "Store",
                                       "Add",
                                       "Subtract",
                                       "And",
                                       "Or",
                                       "Xor",
                                       "AddToMemory",
                                       "AddToMemory64",
                                       "ShiftLeft",
                                       "ShiftRightArithmetic",
                                       "ShiftRightLogical",
                                       "Negate",
                                       "Complement",
                                       "SignExtend8",
                                       "SignExtend16",
                                       "MultiplyShift",
                                       "Clip16",
                                       "Push",
                                       "Pop",
                                       "Compare",
                                       "JumpIf",
                                       "Jump",
                                       "Bind",
                                       "LoadExternalBase",
                                       "AdvanceSampleIndex"};
  return kNames[static_cast<int>(op)];
}

std::string MemoryText(const Memory& memory) {
  // In the order of Base: State, Sample, External.
  static const char kBaseLetters[] = {'S', 'M', 'X'};
  std::string text = "[";
  text.push_back(kBaseLetters[static_cast<int>(memory.base)]);
  // A negative displacement brings its own minus sign from to_string; zero is written as +0.
  if (memory.displacement >= 0) text.push_back('+');
  text.append(std::to_string(memory.displacement));
  if (memory.indexed) {
    text.push_back('+');
    text.append(RegName(memory.index));
    // A scale of 1 is left out: Sample memory at 100 indexed by Address gives [M+100+B], and with
    // scale 2 [M+100+B*2].
    if (memory.scale != 1) {
      text.push_back('*');
      text.append(std::to_string(memory.scale));
    }
  }
  text.push_back(']');
  return text;
}

std::string OperandText(const Operand& operand) {
  switch (operand.kind) {
    case Operand::Kind::Immediate: {
      std::string text = "#";
      text.append(std::to_string(operand.immediate));
      return text;
    }
    case Operand::Kind::Register:
      return RegName(operand.reg);
    case Operand::Kind::Memory: {
      std::string text = WidthPrefix(operand.width);
      text.append(MemoryText(operand.memory));
      return text;
    }
  }
  return "?";
}

std::string LabelText(std::uint32_t label) {
  std::string text = "L";
  text.append(std::to_string(label));
  return text;
}

}  // namespace

// Built by appending, one piece at a time.
std::string Describe(const Operation& operation) {
  std::string text = OpName(operation.op);
  // Taken for every operation, though only the cases that print it give it a meaning; elsewhere it
  // is just the field's default or leftover value.
  const char* target = RegName(operation.target);
  auto add = [&text](const std::string& piece) { text.append(piece); };
  // There is no default case, so an operation without a case here would show its name alone.
  switch (operation.op) {
    case Op::Load:
    case Op::Add:
    case Op::Subtract:
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Compare:
      add(" ");
      add(target);
      add(", ");
      add(OperandText(operation.source));
      break;
    case Op::Store:
      // The width in bits joins the name without a space, as in Store16 [S+8], A. Signedness is
      // dropped because a store keeps only the low bits.
      add(std::to_string(WidthBytes(operation.width) * 8));
      add(" ");
      add(MemoryText(operation.memory));
      add(", ");
      add(OperandText(operation.source));
      break;
    case Op::AddToMemory:
    case Op::AddToMemory64:
      add(" ");
      add(MemoryText(operation.memory));
      add(", ");
      add(OperandText(operation.source));
      break;
    case Op::ShiftLeft:
    case Op::ShiftRightArithmetic:
    case Op::ShiftRightLogical:
      add(" ");
      add(target);
      add(", ");
      add(std::to_string(operation.count));
      break;
    case Op::MultiplyShift:
      add(" ");
      add(target);
      add(", ");
      add(OperandText(operation.source));
      // The shift is printed even when it is 0, as in MultiplyShift A, B, 0.
      add(", ");
      add(std::to_string(operation.count));
      break;
    case Op::Negate:
    case Op::Complement:
    case Op::SignExtend8:
    case Op::SignExtend16:
    case Op::Clip16:
    case Op::Push:
    case Op::Pop:
      add(" ");
      add(target);
      break;
    case Op::JumpIf:
      add(" ");
      add(ConditionName(operation.condition));
      add(", ");
      add(LabelText(operation.label));
      break;
    case Op::Jump:
    // A jump and its Bind print the same label text, such as L3, so a listing can be matched up by
    // searching for it.
    case Op::Bind:
      add(" ");
      add(LabelText(operation.label));
      break;
    case Op::LoadExternalBase:
      add(" ");
      add(MemoryText(operation.memory));
      break;
    case Op::AdvanceSampleIndex:
      break;
  }
  return text;
}

}  // namespace kolt
