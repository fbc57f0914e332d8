#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tp::platform {

SymbolTable::SymbolTable(const char* soname) : soname_(soname) {
    // RTLD_LOCAL: its symbols resolve only through this table, never other libraries' calls.
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = why != nullptr ? why : soname_ + ": cannot be loaded";
    }
}

SymbolTable::~SymbolTable() {
    if (handle_ != nullptr && !error_.empty()) ::dlclose(handle_);
}

void* SymbolTable::find(const char* name) {
    if (!error_.empty()) return nullptr;
    ::dlerror();
    void* sym = ::dlsym(handle_, name);
    if (sym == nullptr) error_ = soname_ + ": no symbol " + name;
    return sym;
}

}  // namespace tp::platform
