#include "base/shared_library.h"

#include <dlfcn.h>

namespace ombrix {

LibrarySet::LibrarySet(std::initializer_list<const char*> sonames) {
  for (const char* soname : sonames) {
    // Lazily: a library and the ones it pulls in would otherwise bind every
    // function they import, most of which are never called here.
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      opened_ = false;
      complete_ = false;
      continue;
    }
    handles_.push_back(handle);
  }
}

void* LibrarySet::Find(const char* name) const {
  for (void* handle : handles_) {
    if (void* symbol = ::dlsym(handle, name)) return symbol;
  }
  return nullptr;
}

}  // namespace ombrix
