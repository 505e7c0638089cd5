/*
 * Loads libasound at run time and fills the layer's function pointers from it, so that they end up
 * all set or all null. AlsaLibraryLoaded runs Load once and keeps its result, success or failure,
 * for later calls.
 */
#include "kolt/audio/alsa_library.h"

#include <dlfcn.h>

namespace kolt {

namespace {

constexpr const char* kLibraryName = "libasound.so.2";

void QuietLibraryErrors(const char*, int, const char*, int, const char*, ...) {}

struct Loading {
  bool loaded = false;
  std::string problem;
};

void ClearPointers() {
#define KOLT_ALSA_CLEAR(name) name = nullptr;
  KOLT_ALSA_FUNCTIONS(KOLT_ALSA_CLEAR)
#undef KOLT_ALSA_CLEAR
}

// Fills every pointer from `library`; answers the name of the first function it lacks, or
// nothing.
std::string ResolvePointers(void* library) {
  std::string missing;
// decltype does not evaluate its operand, so &::name gives only the type and makes no link-time
// reference to libasound.
#define KOLT_ALSA_RESOLVE(name)                                        \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (name == nullptr && missing.empty()) missing = #name;
  KOLT_ALSA_FUNCTIONS(KOLT_ALSA_RESOLVE)
#undef KOLT_ALSA_RESOLVE
  return missing;
}

Loading Load() {
  Loading loading;
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    loading.problem = reason != nullptr ? reason : std::string(kLibraryName) + " cannot be loaded";
    return loading;
  }
  const std::string missing = ResolvePointers(library);
  if (!missing.empty()) {
    // Some pointers may be set by now; clearing them keeps the rule that they are null after a
    // failed load.
    ClearPointers();
    loading.problem = std::string(kLibraryName) + " lacks " + missing;
    return loading;
  }
  snd_lib_error_set_handler(QuietLibraryErrors);
  loading.loaded = true;
  return loading;
}

}  // namespace

bool AlsaLibraryLoaded(std::string* problem) {
  static const Loading loading = Load();
  if (!loading.loaded && problem != nullptr) *problem = loading.problem;
  return loading.loaded;
}

bool AlsaLibraryInProcess() {
  // RTLD_NOLOAD loads nothing but still takes a reference when the library is present; the dlclose
  // below gives it back.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  ::dlclose(library);
  return true;
}

}  // namespace kolt
