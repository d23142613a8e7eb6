// YUY2 to a bottom-up 24-bit bitmap the way application code behind a Sample Grabber typically
// does it: BT.709, video range, one pixel at a time, with the textbook coefficients. Not
// bit-exact with the filter's converter; it is the yardstick, not a reference.
#pragma once

#include <cstddef>
#include <cstdint>

// source: 2 * width * height bytes, top row first; destination: rowBytes * height bytes.
void AppConvertFloat(const uint8_t* source, uint8_t* destination, int width, int height, size_t rowBytes);
void AppConvertInteger(const uint8_t* source, uint8_t* destination, int width, int height, size_t rowBytes);
