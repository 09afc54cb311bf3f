#pragma once

#include <cstddef>
#include <cstdint>

// Entry points shared by the libFuzzer executables and the regression test
// that replays every saved input. Each aborts when an invariant breaks.
void fuzzReply(const uint8_t *data, size_t size);
void fuzzSettings(const uint8_t *data, size_t size);
