#include "platform/shared_library.h"

#include <dlfcn.h>

namespace mevaro {

namespace {

// dlerror() is per thread and cleared by reading it; a missing text still names what failed.
std::string loaderText(const char* subject) {
  const char* text = ::dlerror();
  return text != nullptr ? text : subject;
}

}  // namespace

Result<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return makeUnexpected(loaderText(soname));
  return SharedLibrary(handle);
}

Result<void*, std::string> SharedLibrary::symbol(const char* name) const {
  ::dlerror();  // dlsym reports only through dlerror; start from a clear one
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return makeUnexpected(loaderText(name));
  return address;
}

}  // namespace mevaro
