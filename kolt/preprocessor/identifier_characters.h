#pragma once

namespace kolt {

// Identifiers of the preprocessor: "@", "A"-"Z", "_" or "a"-"z", then these or "0"-"9".
inline bool IsIdentifierStart(char c) {
  return c == '@' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsIdentifierPart(char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

inline bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace kolt
