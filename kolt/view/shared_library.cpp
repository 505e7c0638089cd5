/*
 * Holds a library opened with dlopen until destruction; an empty name or failed open leaves a null
 * handle, and lookups then give null.
 */
#include "kolt/view/shared_library.h"

#include <dlfcn.h>

namespace kolt {

SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(name.empty() ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::FindSymbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

}  // namespace kolt
