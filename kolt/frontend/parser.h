#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/frontend/source_scanner.h"

namespace kolt {

class BuiltinTable;
class CodeBuffer;
class Console;
struct DeviceLists;
class GraphNotes;
class IdentifierTable;
struct MidiCompilation;
class OutputFiles;
class RunFiles;
class SampleNameTable;
class SignalNode;
struct RunSettings;

// What the compilation of one program works on. The driver owns all of it.
struct CompileContext {
  SourceScanner& scanner;
  CodeBuffer& code;
  RunSettings& settings;
  IdentifierTable& identifiers;
  const BuiltinTable& builtins;
  OutputFiles& outputFiles;
  Console& console;
  // What the MIDI built-ins gather for the sequencer.
  MidiCompilation& midi;
  // The sample files loaded so far, so that each is loaded once; none loads every time.
  SampleNameTable* sampleNames = nullptr;
  // The wave devices that indevice and outdevice open; none: there are none to open.
  DeviceLists* devices = nullptr;
  // The files the run reads and writes, which no output may overwrite; none: not kept.
  RunFiles* files = nullptr;
  // Where the built-ins note what the nodes do not keep (the files, tables and devices they
  // name, the nodes of each voice block), for a picture of the graph; none: nothing is noted.
  GraphNotes* notes = nullptr;
};

// Reads the preprocessed program from the scanner and builds the signal graph while it reads:
// constants fold as they meet, names are bound in the identifier table, and built-ins are
// handed to their handlers, which read their own arguments through the readers below. Every
// error ends the compilation through CompileError at the scanner's line.
//
// Grammar (white space between any two tokens):
//   program    = "{" statement { ";" } { statement { ";" } } "}"
//   statement  = expression
//   expression = term [ ("+" | "-") expression ]
//   term       = factor [ ("*" | "/") term ]
//   factor     = "(" value ")" | "-" factor | number | name "=" expression
//              | builtin [ "[" index "]" ] | name [ "[" index "]" ]
// Both binary levels group to the right: a - b + c is a - (b + c), a / b * c is a / (b * c).
class Parser {
 public:
  // Expressions nested deeper than this (parentheses, arguments, chained assignments) are
  // refused with "Program too complex", so that no input can exhaust the stack.
  static constexpr int kMaximumNesting = 400;
  // The longest text ParseString takes: a path of the host.
  static constexpr std::size_t kMaximumStringLength = PATH_MAX - 1;
  // The message number of "Program too complex".
  static constexpr int kProgramTooComplex = 2178;

  explicit Parser(const CompileContext& context);

  // The whole program, showing the line number of every statement as progress.
  void ParseProgram();
  // An expression: a node, or none for a built-in that gives no value.
  SignalNode* ParseExpression();
  // ParseExpression followed by RequireValue.
  SignalNode* ParseValue();

  // The node itself, unless it is none or multi-channel (error 21 "Invalid reference").
  SignalNode* RequireValue(SignalNode* node);
  // Skips white space and consumes `c`; anything else is error 3 with `c`.
  void ExpectChar(char c);
  // Skips white space and consumes `c` when it follows; otherwise leaves the input as it was.
  bool TryChar(char c);
  // The value of a ConstantNode, which is disposed of; any other node is error 4.
  std::int32_t ConstValue(SignalNode* node);
  // ConstValue shifted right by 15 as an unsigned number: the integer part of a non-negative
  // constant; a negative one gives 65536 to 131071, which fails every range check.
  std::uint32_t IntValue(SignalNode* node);
  // IntValue, which must be 1 or 2 (else error 5).
  int OneOrTwo(SignalNode* node);
  // ConstValue / 32768.
  float RealValue(SignalNode* node);
  // A double-quoted text, copied as it stands (no escapes, line ends included) up to the next
  // double quote, which is consumed. The end of the input ends it too. A text longer than
  // kMaximumStringLength is error 5.
  std::string ParseString();
  // A bit list such as [1, 4:6]: values 0 to `maximum`, ranges with ":", separated by ",".
  // `set` becomes maximum / 8 + 1 bytes; bit v is bit v % 8 of byte v / 8.
  void ParseBitList(std::vector<std::uint8_t>& set, std::uint32_t maximum);
  // Skips a brace block without compiling it: the first "}" token ends it (inner braces are
  // not counted), as does the end of the input.
  void SkipBlock();
  // A number token as a new ConstantNode of value × 32768, rounded to the nearest (error 17
  // for a malformed number, 18 for an absolute value of 65536 or more).
  SignalNode* ParseNumber(const std::string& token);

  // Reads one token of at most SourceScanner::kMaximumTokenLength characters.
  std::string ReadToken(SourceScanner::TokenKind* kind = nullptr);

  SourceScanner& Scanner() { return context_.scanner; }
  CodeBuffer& Code() { return context_.code; }
  RunSettings& Settings() { return context_.settings; }
  IdentifierTable& Identifiers() { return context_.identifiers; }
  OutputFiles& Outputs() { return context_.outputFiles; }
  Console& Output() { return context_.console; }
  MidiCompilation& Midi() { return context_.midi; }
  SampleNameTable* SampleNames() { return context_.sampleNames; }
  DeviceLists* Devices() { return context_.devices; }
  GraphNotes* Notes() { return context_.notes; }
  // Records a file the program reads (a sample, table or streamed sound file), which no output
  // of the run may overwrite.
  void RecordInput(const std::string& path, const std::string& what);

 private:
  class NestingGuard;

  SignalNode* ParseTerm();
  SignalNode* ParseFactor();
  SignalNode* ParseOperand(const std::string& token, SourceScanner::TokenKind kind);
  SignalNode* ParseName(const std::string& name);
  SignalNode* ParseIndex(SignalNode* indexed);
  SignalNode* Assign(const std::string& name);
  SignalNode* LookupName(const std::string& name);
  // A new ConstantNode of the same value for a ConstantNode, else the node itself.
  SignalNode* PrivateCopy(SignalNode* node);
  SignalNode* NewConstant(std::int32_t value);
  void ShowProgress();

  CompileContext context_;
  int nesting_ = 0;
  std::int32_t lineShown_ = -1;
};

}  // namespace kolt
