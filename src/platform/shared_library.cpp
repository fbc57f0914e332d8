#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tp::platform {

void* LibraryBinder::open(const char* soname) {
    if (!ok()) return nullptr;
    // RTLD_NOW: a library whose own dependencies are broken fails here, not at a later call.
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        error_ = why ? why : std::string(soname) + ": cannot be loaded";
    }
    return lib;
}

void* LibraryBinder::symbol(void* lib, const char* name) {
    if (!ok() || !lib) return nullptr;
    ::dlerror();
    void* sym = ::dlsym(lib, name);
    if (!sym) {
        const char* why = ::dlerror();
        error_ = why ? why : std::string(name) + ": no such function";
    }
    return sym;
}

}  // namespace tp::platform
