// VRLFuzzCheck.h
//
// The one way the network fuzz targets report a broken invariant: a message and an abort, which
// libFuzzer records as a crash and the replay driver as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VRL_FUZZ_CHECK(condition, what)                                                                      \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "invariant broken: %s (%s)\n", what, #condition);                           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
