// A benchmark that measures something that failed would print a time for
// work that was never done: every call whose result matters goes through
// require(), which stops the whole program with the reason.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void require(bool ok, const std::string& reason) {
    if (!ok) {
        std::fflush(stdout);
        std::fprintf(stderr, "bench_frame: %s\n", reason.c_str());
        std::exit(EXIT_FAILURE);
    }
}

inline void requireStatus(int status, const std::string& call) {
    require(status == 0, call + " failed with " + std::to_string(status));
}
