// YUY2 (packed 4:2:2) to bottom-up 24-bit BGR rows, exact fixed point: BT.709 video range unless
// the caller names another colour space's constants (Yuy2Constants.h).
// Pure C++: no Windows header, no allocation, no state beyond the row kernel picked once for this
// CPU; safe on any thread, also on several at once with separate buffers.
#pragma once

#include <cstdint>

#include "Yuy2Constants.h"

// source:      at least Yuy2SourceSize(width, height) bytes, rows top to bottom, each of whole
//              pixel pairs (Yuy2SourceRowBytes: 2 * width bytes, 2 * width + 2 for an odd width).
// destination: at least BitmapImageSize(24, width, height) bytes; the first row written is the
//              last source row, each row padded with zeros to a multiple of 4 bytes.
// In a row of odd width the last pair holds one pixel: its luma and the pair's Cb and Cr; the
// pair's second luma is padding and gives no pixel.
// A width or height of 0 or less writes nothing. Reads stay within the source, writes within the
// destination, whatever the width.
void ConvertYUY2ToRGB24(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);
void ConvertYUY2ToRGB24(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                        const Yuy2Constants& constants);

// The same conversion for a strip of the destination: its rows [firstRow, endRow), counted as the
// bitmap counts them (row 0 is the last source row), written to strip, which holds
// endRow - firstRow rows of BitmapRowBytes(width, 3) bytes. Strips of a frame converted in any
// order give, laid end to end, the bytes of ConvertYUY2ToRGB24. Nothing is written unless
// 0 <= firstRow < endRow <= height.
void ConvertYUY2RowsToRGB24(const uint8_t* source, int32_t width, int32_t height, int32_t firstRow, int32_t endRow,
                            uint8_t* strip);
void ConvertYUY2RowsToRGB24(const uint8_t* source, int32_t width, int32_t height, int32_t firstRow, int32_t endRow,
                            uint8_t* strip, const Yuy2Constants& constants);
