#pragma once
// A shared library opened by soname when first needed (dlopen) instead of at program start,
// with the functions its user calls looked up all or nothing.

#include <string>

namespace tp::platform {

/// Opens the library on construction; bind() looks up one symbol at a time. After the first
/// failure (library or symbol missing) nothing more is looked up and error() says why. A
/// library with every symbol found stays loaded for the rest of the process (what it hands
/// out may live that long); one that failed is closed again.
class SymbolTable {
public:
    explicit SymbolTable(const char* soname);
    ~SymbolTable();
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    /// Sets `out` to the symbol `name` (a function, or the address of a variable), or leaves
    /// it null when this or an earlier look-up failed.
    template <class P>
    void bind(P& out, const char* name) {
        out = reinterpret_cast<P>(find(name));
    }

    /// "" while the library and every symbol so far were found.
    const std::string& error() const { return error_; }

private:
    void* find(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace tp::platform
