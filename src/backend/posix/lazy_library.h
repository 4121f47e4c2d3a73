#pragma once
// A shared library loaded at the first use of one of its functions. For the
// libraries only some commands need (downloads, hashes, JPEG frames): linked,
// each would be loaded and relocated at every start of the program.
#include <mutex>
#include <string>

namespace tovak::posix {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The function `name`, loading the library first when needed. Throws
    // tovak::Error naming the library or the function when it is missing.
    template <class F>
    void bind(const char* name, F& function) {
        function = reinterpret_cast<F>(symbol(name));
    }
    void* symbol(const char* name);

private:
    const char* soname_;
    void* handle_ = nullptr;  // kept open for the life of the process
    std::mutex mu_;
};

}  // namespace tovak::posix
