// Reads fixed-width little-endian fields off the front of a fuzzer input; an input that runs
// out reads as zeros, so every input is a valid case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_pData(data), m_cbLeft(size) {}

    uint8_t Byte() { return static_cast<uint8_t>(Bits(1)); }
    uint32_t U32() { return static_cast<uint32_t>(Bits(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }

    const uint8_t* Rest() const { return m_pData; }
    size_t RestSize() const { return m_cbLeft; }

    // Fills `size` bytes from the rest of the input, repeated; zeros when nothing is left.
    void FillCyclic(uint8_t* out, size_t size) const {
        if (m_cbLeft == 0) {
            std::memset(out, 0, size);
            return;
        }
        size_t filled = size < m_cbLeft ? size : m_cbLeft;
        std::memcpy(out, m_pData, filled);
        while (filled < size) {  // doubling: large frames cost a few copies, not a loop per byte
            const size_t n = filled < size - filled ? filled : size - filled;
            std::memcpy(out + filled, out, n);
            filled += n;
        }
    }

    void Skip(size_t count) {
        const size_t n = count < m_cbLeft ? count : m_cbLeft;
        m_pData += n;
        m_cbLeft -= n;
    }

private:
    uint64_t Bits(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            if (m_cbLeft == 0) break;
            value |= static_cast<uint64_t>(*m_pData) << (8 * i);
            ++m_pData;
            --m_cbLeft;
        }
        return value;
    }

    const uint8_t* m_pData;
    size_t m_cbLeft;
};

// A finding: abort so that libFuzzer records the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
