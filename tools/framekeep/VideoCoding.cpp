#include "VideoCoding.h"

#include <cctype>

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A chunk within [begin, end): its id, its data and the start of the next chunk (data padded to
// an even size). False when its header or its data do not fit.
struct Chunk {
    uint32_t Id;
    const uint8_t* Data;
    size_t Size;
    const uint8_t* Next;
};

bool ReadChunk(const uint8_t* at, const uint8_t* end, Chunk* chunk) {
    if (end - at < 8) return false;
    chunk->Id = Le32(at);
    const uint32_t size = Le32(at + 4);
    chunk->Data = at + 8;
    if (static_cast<size_t>(end - chunk->Data) < size) return false;
    chunk->Size = size;
    const size_t padded = size + (size & 1u);
    chunk->Next = static_cast<size_t>(end - chunk->Data) < padded ? end : chunk->Data + padded;
    return true;
}

// The video stream's format in a LIST 'strl': its 'strh' names the type, its 'strf' holds the
// BITMAPINFOHEADER.
bool VideoCodingOfStream(const uint8_t* at, const uint8_t* end, uint32_t* compression) {
    bool video = false;
    Chunk chunk;
    while (ReadChunk(at, end, &chunk)) {
        if (chunk.Id == FourCC('s', 't', 'r', 'h') && chunk.Size >= 4) video = Le32(chunk.Data) == FourCC('v', 'i', 'd', 's');
        if (chunk.Id == FourCC('s', 't', 'r', 'f') && video && chunk.Size >= 20) {
            *compression = Le32(chunk.Data + 16);
            return true;
        }
        at = chunk.Next;
    }
    return false;
}

}  // namespace

bool ReadAviVideoCoding(const uint8_t* data, size_t size, uint32_t* compression) {
    if (!data || size < 12 || Le32(data) != FourCC('R', 'I', 'F', 'F') || Le32(data + 8) != FourCC('A', 'V', 'I', ' '))
        return false;
    // The RIFF's own size may pass the bytes read: only the headers at the start are needed.
    const uint8_t* end = data + size;
    const uint8_t* at = data + 12;
    Chunk chunk;
    while (ReadChunk(at, end, &chunk)) {
        if (chunk.Id == FourCC('L', 'I', 'S', 'T') && chunk.Size >= 4 && Le32(chunk.Data) == FourCC('h', 'd', 'r', 'l')) {
            const uint8_t* inner = chunk.Data + 4;
            const uint8_t* innerEnd = chunk.Data + chunk.Size;
            Chunk list;
            while (ReadChunk(inner, innerEnd, &list)) {
                if (list.Id == FourCC('L', 'I', 'S', 'T') && list.Size >= 4 && Le32(list.Data) == FourCC('s', 't', 'r', 'l') &&
                    VideoCodingOfStream(list.Data + 4, list.Data + list.Size, compression))
                    return true;
                inner = list.Next;
            }
            return false;
        }
        at = chunk.Next;
    }
    return false;
}

PixelFamily DecodedFamilyOf(uint32_t compression) {
    // FOURCCs are matched as written in files, which spell some in either case.
    static const struct {
        uint32_t Compression;
        PixelFamily Family;
    } kCodings[] = {
        {0, PixelFamily::Rgb},                               // BI_RGB: uncompressed RGB
        {1, PixelFamily::Rgb},                               // BI_RLE8
        {2, PixelFamily::Rgb},                               // BI_RLE4
        {3, PixelFamily::Rgb},                               // BI_BITFIELDS
        {FourCC('c', 'v', 'i', 'd'), PixelFamily::Rgb},      // Cinepak
        {FourCC('C', 'R', 'A', 'M'), PixelFamily::Rgb},      // Microsoft Video 1
        {FourCC('M', 'S', 'V', 'C'), PixelFamily::Rgb},
        {FourCC('m', 's', 'v', 'c'), PixelFamily::Rgb},
        {FourCC('W', 'H', 'A', 'M'), PixelFamily::Rgb},
        {FourCC('m', 'r', 'l', 'e'), PixelFamily::Rgb},      // Microsoft RLE
        {FourCC('t', 's', 'c', 'c'), PixelFamily::Rgb},      // TechSmith screen capture
        {FourCC('Y', 'U', 'Y', '2'), PixelFamily::Yuv},
        {FourCC('U', 'Y', 'V', 'Y'), PixelFamily::Yuv},
        {FourCC('M', 'J', 'P', 'G'), PixelFamily::Yuv},
        {FourCC('H', '2', '6', '4'), PixelFamily::Yuv},
        {FourCC('F', 'M', 'P', '4'), PixelFamily::Yuv},
        {FourCC('X', 'V', 'I', 'D'), PixelFamily::Yuv},
        {FourCC('D', 'I', 'V', 'X'), PixelFamily::Yuv},
    };
    for (const auto& coding : kCodings)
        if (coding.Compression == compression) return coding.Family;
    return PixelFamily::Unknown;
}

std::wstring CodingLabel(uint32_t compression) {
    static const wchar_t* const kNames[] = {L"BI_RGB", L"BI_RLE8", L"BI_RLE4", L"BI_BITFIELDS"};
    if (compression < 4) return kNames[compression];
    std::wstring text;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned c = (compression >> shift) & 0xffu;
        text += (c >= 0x20 && c < 0x7f) ? static_cast<wchar_t>(c) : L'?';
    }
    return text;
}
