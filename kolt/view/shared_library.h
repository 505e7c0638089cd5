#pragma once

#include <string>

namespace kolt {

// A shared library opened when it is first needed, not when KOLT starts: the disassembler and
// Graphviz cost milliseconds of start-up in relocations, and only listings and pictures use them.
class SharedLibrary {
 public:
  // Opens the library by its file name (its soname, e.g. "libcapstone.so.4"); Loaded() says
  // whether that worked.
  explicit SharedLibrary(const std::string& name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // The function of that name, or null when the library or the name is missing.
  template <typename Function>
  Function* Find(const char* name) const {
    return reinterpret_cast<Function*>(FindSymbol(name));
  }
  // Takes the function of that name into `function`; answers whether it was found.
  template <typename Function>
  bool Bind(Function*& function, const char* name) const {
    function = Find<Function>(name);
    return function != nullptr;
  }

 private:
  void* FindSymbol(const char* name) const;

  void* handle_ = nullptr;
};

}  // namespace kolt
