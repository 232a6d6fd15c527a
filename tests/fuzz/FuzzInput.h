// FuzzInput.h - the fuzzer's input read a byte at a time; past its end every
// byte reads as 0.
#ifndef QDX_TESTS_FUZZ_FUZZINPUT_H
#define QDX_TESTS_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>

struct FuzzInput {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool Empty() const { return pos >= size; }
    uint8_t Byte() { return Empty() ? 0 : data[pos++]; }
};

#endif
