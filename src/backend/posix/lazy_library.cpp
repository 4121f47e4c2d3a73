#include "backend/posix/lazy_library.h"

#include <dlfcn.h>

#include "support/error.h"

namespace tovak::posix {

void* LazyLibrary::symbol(const char* name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!handle_) {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            throw Error(std::string("The library ") + soname_ + " could not be loaded" + (why ? ": " + std::string(why) : ""));
        }
    }
    void* found = dlsym(handle_, name);
    if (!found) throw Error(std::string("The library ") + soname_ + " has no " + name);
    return found;
}

}  // namespace tovak::posix
