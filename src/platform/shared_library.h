#pragma once
// Libraries the window does not need to show itself (the PDF and spreadsheet writers), opened
// by the first call that needs them instead of by the loader before main: each costs
// milliseconds of every start. The code compiles against their headers for types and
// constants and calls them through pointers bound here.

#include <atomic>
#include <mutex>
#include <string>

namespace tp::platform {

/// What every table of bound functions carries besides its functions.
struct BoundFunctions {
    bool ok = false;
    std::string error;  ///< the loader's reason when not ok
};

/// Opens libraries and binds their functions, all or nothing: after the first library that
/// cannot be opened or function that cannot be found, every further call does nothing and
/// ok() is false with that reason. Libraries stay open for the process (objects made by them
/// may live until it ends).
class LibraryBinder {
public:
    /// The library's handle (a library already loaded is shared), or nullptr after a failure.
    void* open(const char* soname);
    /// Sets `out` to the function `name` of `lib`; leaves it unset after a failure.
    template <class F>
    void bind(void* lib, const char* name, F& out) {
        if (void* sym = symbol(lib, name)) out = reinterpret_cast<F>(sym);
    }
    bool ok() const { return error_.empty(); }
    /// `bound` (a BoundFunctions) marked ok; after a failure, a table with nothing set and the
    /// reason instead.
    template <class Api>
    Api finish(Api bound) const {
        if (!ok()) {
            Api none{};
            none.error = error_;
            return none;
        }
        bound.ok = true;
        return bound;
    }
    /// The loader's reason for the first failure, naming the library or function.
    const std::string& error() const { return error_; }

private:
    void* symbol(void* lib, const char* name);
    std::string error_;
};

/// A table of bound functions made by `load` on the first get() (once for the process, safe
/// from any thread) and kept.
template <class Api>
class LazyApi {
public:
    explicit LazyApi(Api (*load)()) : load_(load) {}
    const Api& get() {
        if (const Api* o = override_.load(std::memory_order_acquire)) return *o;
        std::call_once(once_, [this] { api_ = load_(); });
        return api_;
    }

    /// Test seam: while it lives, get() returns `api` (a table loaded from a library that
    /// does not exist, say) instead of the process's own.
    class Override {
    public:
        Override(LazyApi& lazy, const Api& api) : lazy_(lazy), before_(lazy.override_.exchange(&api)) {}
        ~Override() { lazy_.override_.store(before_); }
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        LazyApi& lazy_;
        const Api* before_;
    };

private:
    Api (*load_)();
    std::once_flag once_;
    Api api_{};
    std::atomic<const Api*> override_{nullptr};
};

}  // namespace tp::platform
