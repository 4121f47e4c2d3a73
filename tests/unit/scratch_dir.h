#pragma once
// A fresh temporary folder for one test (the harness's TempDir) with file helpers.
#include <filesystem>
#include <string>

#include "isolated_env.h"
#include "text.h"

namespace tovak::test {

class ScratchDir {
public:
    std::string file(const std::string& name) const { return (tmp_.path() / name).string(); }
    const std::filesystem::path& path() const { return tmp_.path(); }

private:
    TempDir tmp_;
};

inline std::string read_bytes(const std::string& path) { return read_file(path); }
inline void write_bytes(const std::string& path, const std::string& bytes) { write_file(path, bytes); }

}  // namespace tovak::test
