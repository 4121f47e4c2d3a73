#pragma once
// A loopback site of pages that `route prefetch` samples over HTTP, with the
// result each page must give. The linux build's and the windows build's tests
// both run against it, so the two builds are held to the same answers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "process.h"

namespace tovak::test {

class SampleSite {
public:
    SampleSite();

    // `route prefetch` with one --prefetch-url per page (a closed port's among
    // them), and the environment that keeps every action on plain HTTP.
    std::vector<std::string> prefetch_args() const;
    EnvOverrides prefetch_env() const;

    // Checks each page's worker result in the run's output, and the HTTP
    // records of the prefetch cache file the run wrote.
    void expect_results(const ProcessResult& run, const std::filesystem::path& cache_file) const;

private:
    LoopbackServer server_;
    uint16_t closed_port_;
};

}  // namespace tovak::test
