// What a media file declares about its video streams, read from its own headers: MP4/MOV boxes,
// Matroska/WebM elements, an MPEG-2 program stream's sequence headers, an AVI's stream headers,
// and the first H.264/H.265 parameter sets they carry. Only header boxes and elements and the
// first parameter sets are read, never the media (but for the start of an AVI's first frame, where
// the SPS that AVI has no header for is), and never more than kDeclarationReadCap bytes in all. The bytes are untrusted: every length is checked against what is left of its parent
// before anything is read, and a size that lies ends the parse as not understood. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes of a file, read at an offset. Read gives false when the n bytes at offset are not all
// there to read.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    virtual bool Read(uint64_t offset, size_t n, uint8_t* out) = 0;
};

class MemoryByteSource : public ByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    uint64_t Size() const override { return m_Size; }
    bool Read(uint64_t offset, size_t n, uint8_t* out) override;

private:
    const uint8_t* m_Data;
    size_t m_Size;
};

// The most the reader reads of one file. An MP4's header boxes are read box by box (the sample
// tables it does not need are skipped, not read), so even a film's fit well within it.
constexpr size_t kDeclarationReadCap = 4u << 20;

enum class ContainerKind { Unknown, Mp4, Matroska, MpegPs, MpegVideo, Avi };

// ITU-T H.273 code points (the values H.264 and H.265 VUI, MP4 colr, Matroska Colour and MPEG-2's
// sequence display extension all use).
constexpr uint8_t kCodeUnspecified = 2;
constexpr uint8_t kMatrixBT709 = 1;
constexpr uint8_t kMatrixFcc = 4;
constexpr uint8_t kMatrixBT470BG = 5;   // BT.601 625
constexpr uint8_t kMatrixSmpte170M = 6; // BT.601 525
constexpr uint8_t kMatrixBT2020Ncl = 9;
constexpr uint8_t kMatrixBT2020Cl = 10;
constexpr uint8_t kTransferPQ = 16;     // SMPTE ST 2084
constexpr uint8_t kTransferHLG = 18;    // ARIB STD-B67

enum class DeclaredRange { Unstated, Limited, Full };

// A stream's colour tags, each with where in the file it was read ("H.264 VUI", "MP4 colr",
// "MOV colr", "Matroska Colour", "MPEG-2 sequence display extension"; null: not stated).
// Where the bitstream and the container both state a part, the bitstream's counts, as decoders
// go by it.
struct ColourTags {
    uint8_t Matrix = kCodeUnspecified;
    const char* MatrixFrom = nullptr;
    uint8_t Transfer = kCodeUnspecified;
    const char* TransferFrom = nullptr;
    uint8_t Primaries = kCodeUnspecified;
    DeclaredRange Range = DeclaredRange::Unstated;
    const char* RangeFrom = nullptr;

    bool Tagged() const { return MatrixFrom || RangeFrom || TransferFrom; }
};

struct VideoDeclaration {
    uint32_t Width = 0;   // as coded (before any turn)
    uint32_t Height = 0;
    // The container's own name for the coding: an MP4 sample entry's type ("avc1", "AVdh"), an
    // AVI's biCompression as four characters ("BI_RGB" and the other numbered ones by name), a
    // Matroska CodecID ("V_MPEG4/ISO/AVC"), "mpeg2video" or "mpeg1video" for MPEG video.
    std::string Coding;
    uint32_t AviCompression = 0;  // an AVI's biCompression, as it is (HasAviCompression)
    bool HasAviCompression = false;
    ColourTags Colour;
    // How a player shows the coded picture: turned clockwise by Rotation degrees (0, 90, 180 or
    // 270) after, when Mirror, flipping it left to right. From an MP4 tkhd matrix or a Matroska
    // ProjectionPoseRoll; a matrix that is not a whole quarter turn (with or without a flip) is
    // taken as none.
    int Rotation = 0;
    bool Mirror = false;
    // Where the presentation starts on the stream's own timeline, in 100 ns units: an MP4 edit
    // list's first edit's media time (after empty edits) in its media's timescale.
    bool HasEditStart = false;
    int64_t EditStart = 0;
    // The presentation time (same units and timeline) of the first frame shown: the earliest frame
    // at or after the edit start, from the first entries of the sample tables (stts, ctts). A
    // player shows it at position 0; a frame before it is cut by the edit, though a splitter may
    // deliver it (clipped to start at the edit). Only with an edit start.
    bool HasFirstShown = false;
    int64_t FirstShown = 0;
};

struct FileDeclaration {
    ContainerKind Container = ContainerKind::Unknown;
    // The container was recognised and its headers read whole and consistent. False for an
    // unknown container, a cut-short or lying one; Video is then empty.
    bool Understood = false;
    std::vector<VideoDeclaration> Video;  // the video streams in file order
};

FileDeclaration ReadFileDeclaration(ByteSource& source);
FileDeclaration ReadFileDeclaration(const uint8_t* data, size_t size);

// The colour tags of one parameter set as its payload is stored (NAL unit header first,
// emulation prevention bytes in place): an H.264 SPS (nal_unit_type 7) or an H.265 SPS (33).
// False when it is not one or does not parse; tags untouched then.
bool ReadH264SpsColour(const uint8_t* nal, size_t size, ColourTags* tags);
bool ReadH265SpsColour(const uint8_t* nal, size_t size, ColourTags* tags);
// The colour tags of the first SPS in a byte stream of NAL units each after a 00 00 01 start code
// (H.264 Annex B; H.265's is the same), looked for until the first slice. False when there is none
// before it or it does not parse.
bool ReadAnnexBSpsColour(const uint8_t* data, size_t size, bool h265, ColourTags* tags);

// What is known of a coding: its common name ("H.264", "DNxHR", "Motion JPEG"), whether its
// pictures are JPEG's (full-range BT.601 by JFIF, whatever the container), and whether its
// decoders put out RGB (Cinepak, uncompressed RGB) rather than YUV.
enum class DecodedFamily { Unknown, Rgb, Yuv };
struct CodingFacts {
    const char* Name = nullptr;  // null: a coding not known here
    bool Jpeg = false;
    DecodedFamily Family = DecodedFamily::Unknown;
};
CodingFacts CodingFactsOf(const VideoDeclaration& video);

// "DNxHR (AVdh)", "H.264 (V_MPEG4/ISO/AVC)", "cvid": the coding's name with the file's own.
std::string CodingLabel(const VideoDeclaration& video);

const char* ContainerName(ContainerKind kind);

// One line of what a stream declares, as framekeep's streams lists it: "H.264 (avc1) 1920x1080,
// matrix BT.709 (H.264 VUI), limited range (H.264 VUI), shown turned 90 degrees clockwise, edit
// starts at 0.02 s"; "untagged" when it states no colour.
std::string DescribeVideoStream(const VideoDeclaration& video);
