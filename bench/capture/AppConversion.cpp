/*
 * Turns a top-down YUY2 frame into bottom-up rows of blue, green, red bytes, in float or in 8-bit
 * fixed point. Both versions walk the frame alike and keep no state, differing only in arithmetic
 * and clamp. rowBytes must be at least width * 3, as the padding length is an unsigned difference.
 */
#include "AppConversion.h"

#include <cstring>

namespace {

inline uint8_t ClampFloat(float value) {
    if (value <= 0.0f) return 0;
    if (value >= 255.0f) return 255;
    // The cast truncates, so adding 0.5 rounds to nearest: 99.6 becomes 100.
    return static_cast<uint8_t>(value + 0.5f);
}

inline uint8_t ClampInt(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace

void AppConvertFloat(const uint8_t* source, uint8_t* destination, int width, int height, size_t rowBytes) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = source + static_cast<size_t>(height - 1 - row) * width * 2;
        uint8_t* out = destination + static_cast<size_t>(row) * rowBytes;
        for (int x = 0; x < width; ++x) {
            // Two pixels share four bytes, Y0 U Y1 V: x = 5 takes luma from in[10], chroma from
            // in[9] and in[11].
            const uint8_t* pair = in + (x / 2) * 4;
            float y = 1.164383f * (in[x * 2] - 16);
            float u = pair[1] - 128.0f;
            float v = pair[3] - 128.0f;
            out[x * 3 + 0] = ClampFloat(y + 2.112402f * u);
            out[x * 3 + 1] = ClampFloat(y - 0.213249f * u - 0.532909f * v);
            out[x * 3 + 2] = ClampFloat(y + 1.792741f * v);
        }
        std::memset(out + width * 3, 0, rowBytes - width * 3);
    }
}

void AppConvertInteger(const uint8_t* source, uint8_t* destination, int width, int height, size_t rowBytes) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = source + static_cast<size_t>(height - 1 - row) * width * 2;
        uint8_t* out = destination + static_cast<size_t>(row) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const uint8_t* pair = in + (x / 2) * 4;
            int c = in[x * 2] - 16;
            int d = pair[1] - 128;
            int e = pair[3] - 128;
            // The float coefficients times 256, with 128 as the rounding half: Y = 235 with
            // neutral chroma gives (298 * 219 + 128) >> 8 = 255.
            out[x * 3 + 0] = ClampInt((298 * c + 541 * d + 128) >> 8);
            out[x * 3 + 1] = ClampInt((298 * c - 55 * d - 136 * e + 128) >> 8);
            out[x * 3 + 2] = ClampInt((298 * c + 459 * e + 128) >> 8);
        }
        std::memset(out + width * 3, 0, rowBytes - width * 3);
    }
}
