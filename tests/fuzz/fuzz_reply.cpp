/*
 * Hands each libFuzzer input to fuzzReply; a broken check aborts the process.
 */
#include "fuzz/fuzztargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzReply(data, size);
    return 0;
}
