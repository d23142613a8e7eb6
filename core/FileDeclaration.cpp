#include "FileDeclaration.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BoundedReader.h"

bool MemoryByteSource::Read(uint64_t offset, size_t n, uint8_t* out) {
    if (offset > m_Size || m_Size - offset < n) return false;
    if (n) std::memcpy(out, m_Data + offset, n);
    return true;
}

namespace {

// Reads of the file, charged against kDeclarationReadCap; once the cap is spent every read fails.
class FileReads {
public:
    explicit FileReads(ByteSource& source) : m_Source(source), m_Size(source.Size()) {}
    uint64_t Size() const { return m_Size; }
    bool Load(uint64_t offset, uint64_t n, std::vector<uint8_t>* out) {
        if (n > m_Left || offset > m_Size || m_Size - offset < n) return false;
        m_Left -= static_cast<size_t>(n);
        out->resize(static_cast<size_t>(n));
        return n == 0 || m_Source.Read(offset, static_cast<size_t>(n), out->data());
    }

private:
    ByteSource& m_Source;
    uint64_t m_Size;
    size_t m_Left = kDeclarationReadCap;
};

// Where the parse stands: a lying length or a cut-short header makes it not understood.
struct Parse {
    bool Broken = false;
};

const char* const kMp4Colr = "MP4 colr";
const char* const kMovColr = "MOV colr";
const char* const kMatroskaColour = "Matroska Colour";
const char* const kMpeg2Display = "MPEG-2 sequence display extension";

// The bitstream's tags over the container's, part by part.
ColourTags Merge(const ColourTags& container, const ColourTags& bitstream) {
    ColourTags out = container;
    if (bitstream.MatrixFrom) {
        out.Matrix = bitstream.Matrix;
        out.MatrixFrom = bitstream.MatrixFrom;
    }
    if (bitstream.TransferFrom) {
        out.Transfer = bitstream.Transfer;
        out.TransferFrom = bitstream.TransferFrom;
    }
    if (bitstream.MatrixFrom || bitstream.TransferFrom) out.Primaries = bitstream.Primaries;
    if (bitstream.RangeFrom) {
        out.Range = bitstream.Range;
        out.RangeFrom = bitstream.RangeFrom;
    }
    return out;
}

void SetCode(uint32_t code, const char* from, uint8_t* value, const char** where) {
    if (code == kCodeUnspecified || code > 255) return;
    *value = static_cast<uint8_t>(code);
    *where = from;
}

std::string FourCCText(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned c = (code >> shift) & 0xffu;
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return text;
}

// BI_RGB and the other numbered compressions by name, a FOURCC as its characters.
std::string AviCodingText(uint32_t compression) {
    static const char* const kNumbered[] = {"BI_RGB", "BI_RLE8", "BI_RLE4", "BI_BITFIELDS"};
    return compression < 4 ? kNumbered[compression] : FourCCText(compression);
}

std::string BeFourCCText(uint32_t code) {
    return FourCCText((code >> 24) | ((code >> 8) & 0xff00u) | ((code << 8) & 0xff0000u) | (code << 24));
}

constexpr uint32_t Be4(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
constexpr uint32_t Le4(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// 100 ns units of value in ticks of timescale, when that fits.
bool ToHundredNs(int64_t value, uint32_t timescale, int64_t* out) {
    if (timescale == 0 || value < 0) return false;
    const int64_t q = value / timescale, r = value % timescale;
    if (q > INT64_MAX / 10000000 - 1) return false;
    *out = q * 10000000 + r * 10000000 / timescale;
    return true;
}

// The first SPS of an avcC (ISO/IEC 14496-15 5.3.3.1) or an hvcC (8.3.3.1); true when one was read.
bool ReadAvcC(BoundedReader box, ColourTags* tags) {
    box.Skip(5);
    const unsigned count = box.U8() & 0x1f;
    if (!box.Ok() || count == 0) return false;
    const uint16_t length = box.Be16();
    BoundedReader sps = box.Take(length);
    return sps.Ok() && ReadH264SpsColour(sps.At(), sps.Left(), tags);
}

bool ReadHvcC(BoundedReader box, ColourTags* tags) {
    box.Skip(22);
    const unsigned arrays = box.U8();
    for (unsigned a = 0; a < arrays && box.Ok(); ++a) {
        const unsigned type = box.U8() & 0x3f;
        const unsigned count = box.Be16();
        for (unsigned n = 0; n < count && box.Ok(); ++n) {
            BoundedReader nal = box.Take(box.Be16());
            if (!nal.Ok()) return false;
            if (type == 33) return ReadH265SpsColour(nal.At(), nal.Left(), tags);
        }
    }
    return false;
}

// A codec's data as a BITMAPINFOHEADER's extra bytes (or an AVI's strd) hold it: an avcC or
// hvcC record (its version, 1, first) or the parameter sets as an Annex B byte stream.
bool ReadCodecData(BoundedReader data, bool h265, ColourTags* tags) {
    if (data.Left() == 0) return false;
    if (data.Peek() == 1) return h265 ? ReadHvcC(data, tags) : ReadAvcC(data, tags);
    return ReadAnnexBSpsColour(data.At(), data.Left(), h265, tags);
}

// 0 for a coding that carries no SPS, else 264 or 265.
int SpsCoding(const VideoDeclaration& video) {
    const CodingFacts facts = CodingFactsOf(video);
    if (!facts.Name) return 0;
    if (std::strcmp(facts.Name, "H.264") == 0) return 264;
    if (std::strcmp(facts.Name, "H.265") == 0) return 265;
    return 0;
}

// ---- MP4 / QuickTime ------------------------------------------------------------------------

struct BoxHeader {
    uint32_t Type = 0;
    uint64_t Start = 0;   // of the header
    uint64_t Body = 0;    // of the payload
    uint64_t End = 0;
    bool PastEnd = false;  // a top-level box that claims more than the file holds
};

// A box header at offset within [offset, end), read from the file; false at the end of the
// parent (fewer than 8 bytes left: QuickTime ends some lists with four zero bytes), and broken
// when its size lies.
bool ReadFileBox(FileReads& reads, uint64_t offset, uint64_t end, bool topLevel, BoxHeader* box, Parse* parse) {
    if (offset >= end || end - offset < 8) return false;
    std::vector<uint8_t> head;
    const uint64_t want = end - offset >= 16 ? 16 : 8;
    if (!reads.Load(offset, want, &head)) {
        parse->Broken = true;
        return false;
    }
    BoundedReader r(head.data(), head.size());
    uint64_t size = r.Be32();
    box->Type = r.Be32();
    box->Start = offset;
    uint64_t header = 8;
    if (size == 1) {
        if (head.size() < 16) {
            parse->Broken = true;
            return false;
        }
        size = r.Be64();
        header = 16;
    } else if (size == 0) {
        size = end - offset;  // to the end of the file (or of the parent)
    }
    if (size < header || size > end - offset) {
        // A top-level box may run past a file cut short (an unfinished mdat); anything inside a
        // box that does lies.
        if (!topLevel || size < header) parse->Broken = true;
        if (topLevel && size >= header) {
            box->Body = offset + header;
            box->End = end;
            box->PastEnd = true;
            return true;
        }
        return false;
    }
    box->Body = offset + header;
    box->End = offset + size;
    return true;
}

// A box's payload within a loaded parent: its reader, or broken.
bool NextBox(BoundedReader& parent, uint32_t* type, BoundedReader* body, Parse* parse) {
    if (parent.Left() < 8) return false;
    uint64_t size = parent.Be32();
    *type = parent.Be32();
    uint64_t header = 8;
    if (size == 1) {
        size = parent.Be64();
        header = 16;
    } else if (size == 0) {
        size = parent.Left() + 8;
    }
    if (!parent.Ok() || size < header || size - header > parent.Left()) {
        parse->Broken = true;
        return false;
    }
    *body = parent.Take(size - header);
    return true;
}

struct Mp4Track {
    bool Video = false;
    bool Handled = false;  // the mdia's hdlr was read (QuickTime's minf has one of its own)
    uint32_t Timescale = 0;
    bool HasEdit = false;
    int64_t EditMediaTime = 0;
    std::vector<uint8_t> Stts, Ctts;  // their first bytes: the first samples' times
    VideoDeclaration Decl;
};

// The earliest presentation time at or after the edit's media time among the samples the first
// entries of stts (decode durations) and ctts (composition offsets) describe; false when they end
// before it is certain.
bool FirstShownTime(const Mp4Track& track, int64_t* first) {
    BoundedReader stts(track.Stts.data(), track.Stts.size());
    BoundedReader ctts(track.Ctts.data(), track.Ctts.size());
    stts.Skip(4);
    uint32_t sttsLeft = stts.Be32();
    const bool hasCtts = !track.Ctts.empty();
    ctts.Skip(4);
    uint32_t cttsLeft = hasCtts ? ctts.Be32() : 0;
    if (!stts.Ok() || (hasCtts && !ctts.Ok())) return false;
    uint32_t runLeft = 0, delta = 0, offsetRunLeft = 0;
    int64_t offset = 0, lowestOffset = 0, dts = 0;
    bool found = false;
    for (int samples = 0; samples < 1000000; ++samples) {
        if (runLeft == 0) {
            if (sttsLeft-- == 0 || stts.Left() < 8) return found;
            runLeft = stts.Be32();
            delta = stts.Be32();
            if (runLeft == 0) continue;
        }
        if (hasCtts && offsetRunLeft == 0) {
            if (cttsLeft-- == 0 || ctts.Left() < 8) return found;
            offsetRunLeft = ctts.Be32();
            offset = static_cast<int32_t>(ctts.Be32());  // version 1 signed; version 0's never this large
            if (offsetRunLeft == 0) continue;
            if (offset < lowestOffset) lowestOffset = offset;
        }
        // No later sample can be shown before the best so far once decoding has passed it.
        if (found && dts + lowestOffset > *first) return true;
        const int64_t pts = dts + offset;
        if (pts >= track.EditMediaTime && (!found || pts < *first)) {
            *first = pts;
            found = true;
        }
        dts += delta;
        --runLeft;
        if (hasCtts) --offsetRunLeft;
    }
    return found;
}

void ReadTkhd(BoundedReader box, Mp4Track* track) {
    const uint8_t version = box.U8();
    box.Skip(3);
    box.Skip(version == 1 ? 32 : 20);
    box.Skip(16);  // reserved, layer, alternate_group, volume, reserved
    int32_t m[9];
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int32_t>(box.Be32());
    if (!box.Ok()) return;
    // a b / c d in 16.16: a whole quarter turn, with or without a flip, or nothing.
    auto unit = [](int32_t v, int* out) {
        const int32_t tolerance = 64;  // 1/1024
        if (v > 65536 - tolerance && v < 65536 + tolerance) *out = 1;
        else if (v > -65536 - tolerance && v < -65536 + tolerance) *out = -1;
        else if (v > -tolerance && v < tolerance) *out = 0;
        else return false;
        return true;
    };
    int a, b, c, d;
    if (!unit(m[0], &a) || !unit(m[1], &b) || !unit(m[3], &c) || !unit(m[4], &d)) return;
    const int det = a * d - b * c;
    if (det != 1 && det != -1) return;
    // Row vectors, y down: (x, y) shows at (a x + c y, b x + d y). A turn by t clockwise is
    // a = cos t, b = sin t; a flip before it negates a and b.
    const bool mirror = det < 0;
    const int cosT = mirror ? -a : a, sinT = mirror ? -b : b;
    int rotation = 0;
    if (cosT == 1 && sinT == 0) rotation = 0;
    else if (cosT == 0 && sinT == 1) rotation = 90;
    else if (cosT == -1 && sinT == 0) rotation = 180;
    else if (cosT == 0 && sinT == -1) rotation = 270;
    else return;
    track->Decl.Rotation = rotation;
    track->Decl.Mirror = mirror;
}

void ReadElst(BoundedReader box, Mp4Track* track) {
    const uint8_t version = box.U8();
    box.Skip(3);
    const uint32_t count = box.Be32();
    for (uint32_t i = 0; i < count && i < 64 && box.Ok(); ++i) {
        int64_t mediaTime;
        if (version == 1) {
            box.Skip(8);
            mediaTime = static_cast<int64_t>(box.Be64());
        } else {
            box.Skip(4);
            mediaTime = static_cast<int32_t>(box.Be32());
        }
        box.Skip(4);
        if (!box.Ok()) return;
        if (mediaTime == -1) continue;  // an empty edit: the presentation waits, no media skipped
        track->HasEdit = true;
        track->EditMediaTime = mediaTime;
        return;
    }
}

// A visual sample entry (ISO/IEC 14496-12 12.1.3; QuickTime's video sample description has the
// same 78 bytes) and the boxes after it.
void ReadVisualSampleEntry(uint32_t type, BoundedReader entry, Mp4Track* track, Parse* parse) {
    VideoDeclaration& d = track->Decl;
    d.Coding = BeFourCCText(type);
    entry.Skip(24);
    d.Width = entry.Be16();
    d.Height = entry.Be16();
    entry.Skip(50);
    if (!entry.Ok()) {
        parse->Broken = true;
        return;
    }
    ColourTags container, bitstream;
    uint32_t childType;
    BoundedReader child;
    while (NextBox(entry, &childType, &child, parse)) {
        if (childType == Be4("colr")) {
            const uint32_t kind = child.Be32();
            if (kind == Be4("nclx") || kind == Be4("nclc")) {
                const char* from = kind == Be4("nclx") ? kMp4Colr : kMovColr;
                const uint16_t primaries = child.Be16(), transfer = child.Be16(), matrix = child.Be16();
                const bool hasRange = kind == Be4("nclx");
                const bool full = hasRange && (child.U8() & 0x80) != 0;
                if (child.Ok()) {
                    SetCode(matrix, from, &container.Matrix, &container.MatrixFrom);
                    SetCode(transfer, from, &container.Transfer, &container.TransferFrom);
                    if (primaries != kCodeUnspecified && primaries < 256) container.Primaries = uint8_t(primaries);
                    if (hasRange) {
                        container.Range = full ? DeclaredRange::Full : DeclaredRange::Limited;
                        container.RangeFrom = from;
                    }
                }
            }
        } else if (childType == Be4("avcC")) {
            ReadAvcC(child, &bitstream);
        } else if (childType == Be4("hvcC")) {
            ReadHvcC(child, &bitstream);
        }
    }
    d.Colour = Merge(container, bitstream);
}

void ReadStsd(BoundedReader box, Mp4Track* track, Parse* parse) {
    box.Skip(4);
    const uint32_t count = box.Be32();
    uint32_t type;
    BoundedReader entry;
    if (!box.Ok() || count == 0) return;
    if (NextBox(box, &type, &entry, parse) && track->Video) ReadVisualSampleEntry(type, entry, track, parse);
}

// The boxes of a trak the reader needs, each loaded alone: the sample tables beside stsd are
// skipped unread.
void ReadMp4Container(FileReads& reads, uint64_t from, uint64_t to, Mp4Track* track, Parse* parse, int depth) {
    BoxHeader box;
    uint64_t at = from;
    while (!parse->Broken && depth < 8 && ReadFileBox(reads, at, to, false, &box, parse)) {
        at = box.End;
        const uint32_t t = box.Type;
        if (t == Be4("edts") || t == Be4("mdia") || t == Be4("minf") || t == Be4("stbl")) {
            ReadMp4Container(reads, box.Body, box.End, track, parse, depth + 1);
            continue;
        }
        if (t == Be4("stts") || t == Be4("ctts")) {
            // Only the first entries: the first frames' times.
            const uint64_t n = box.End - box.Body < 65536 ? box.End - box.Body : 65536;
            if (!reads.Load(box.Body, n, t == Be4("stts") ? &track->Stts : &track->Ctts)) {
                parse->Broken = true;
                return;
            }
            continue;
        }
        if (t != Be4("tkhd") && t != Be4("elst") && t != Be4("mdhd") && t != Be4("hdlr") && t != Be4("stsd")) continue;
        std::vector<uint8_t> body;
        if (!reads.Load(box.Body, box.End - box.Body, &body)) {
            parse->Broken = true;
            return;
        }
        BoundedReader r(body.data(), body.size());
        if (t == Be4("tkhd")) {
            ReadTkhd(r, track);
        } else if (t == Be4("elst")) {
            ReadElst(r, track);
        } else if (t == Be4("mdhd")) {
            const uint8_t version = r.U8();
            r.Skip(3);
            r.Skip(version == 1 ? 16 : 8);
            const uint32_t timescale = r.Be32();
            if (r.Ok()) track->Timescale = timescale;
        } else if (t == Be4("hdlr")) {
            r.Skip(8);  // version, flags, pre_defined (QuickTime: the component type)
            const uint32_t handler = r.Be32();
            if (r.Ok() && !track->Handled) track->Video = handler == Be4("vide");
            track->Handled = true;
        } else {
            ReadStsd(r, track, parse);
        }
    }
}

void ReadMp4(FileReads& reads, FileDeclaration* out) {
    Parse parse;
    BoxHeader box;
    uint64_t at = 0;
    bool moov = false;
    while (!parse.Broken && ReadFileBox(reads, at, reads.Size(), true, &box, &parse)) {
        at = box.End;
        if (box.Type != Be4("moov")) continue;
        if (box.PastEnd) {
            parse.Broken = true;  // cut short, or its size lies
            break;
        }
        moov = true;
        BoxHeader trak;
        uint64_t inner = box.Body;
        while (!parse.Broken && ReadFileBox(reads, inner, box.End, false, &trak, &parse)) {
            inner = trak.End;
            if (trak.Type != Be4("trak")) continue;
            Mp4Track track;
            ReadMp4Container(reads, trak.Body, trak.End, &track, &parse, 0);
            if (!track.Video || track.Decl.Coding.empty()) continue;
            if (track.HasEdit) {
                track.Decl.HasEditStart = ToHundredNs(track.EditMediaTime, track.Timescale, &track.Decl.EditStart);
                int64_t first = 0;
                track.Decl.HasFirstShown = track.Decl.HasEditStart && FirstShownTime(track, &first) &&
                                           ToHundredNs(first, track.Timescale, &track.Decl.FirstShown);
            }
            out->Video.push_back(track.Decl);
        }
        break;
    }
    out->Understood = moov && !parse.Broken;
}

bool LooksLikeMp4(const uint8_t* head, size_t size) {
    if (size < 8) return false;
    const uint32_t type = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    for (const char* known : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"})
        if (type == (uint32_t(uint8_t(known[0])) << 24 | uint32_t(uint8_t(known[1])) << 16 |
                     uint32_t(uint8_t(known[2])) << 8 | uint8_t(known[3])))
            return true;
    return false;
}

// ---- Matroska / WebM ------------------------------------------------------------------------

constexpr uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067, kTracks = 0x1654AE6B,
                   kCluster = 0x1F43B675, kTrackEntry = 0xAE, kTrackType = 0x83, kCodecId = 0x86,
                   kCodecPrivate = 0x63A2, kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA,
                   kColour = 0x55B0, kMatrixCoefficients = 0x55B1, kRange = 0x55B9,
                   kTransferCharacteristics = 0x55BA, kPrimaries = 0x55BB, kProjection = 0x7670,
                   kProjectionPoseRoll = 0x7675;
constexpr uint32_t kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekId = 0x53AB, kSeekPosition = 0x53AC;
constexpr uint64_t kUnknownSize = ~uint64_t(0);
// How many of a Segment's children are walked over looking for Tracks (a film's Clusters run
// to a few thousand), and the largest SeekHead read.
constexpr int kMatroskaTopLevelElements = 16384;
constexpr uint64_t kMatroskaSeekHeadMost = 64u << 10;

// An element ID (its length marker kept, 1 to 4 bytes) and a size (marker taken off, 1 to 8
// bytes; all ones: unknown).
bool ReadVint(BoundedReader& r, bool id, uint64_t* value) {
    const uint8_t first = r.Peek();
    if (!r.Ok() || first == 0) return false;
    unsigned length = 1;
    while (!(first & (0x80u >> (length - 1)))) ++length;
    if (id && length > 4) return false;
    uint64_t v = r.Be(length);
    if (!r.Ok()) return false;
    if (!id) {
        const uint64_t bits = 7 * length;
        const uint64_t mask = (uint64_t(1) << bits) - 1;
        v &= mask;
        if (v == mask) v = kUnknownSize;
    }
    *value = v;
    return true;
}

bool NextElement(BoundedReader& parent, uint32_t* id, BoundedReader* body, Parse* parse) {
    if (parent.Left() == 0) return false;
    uint64_t elementId = 0, size = 0;
    if (!ReadVint(parent, true, &elementId) || !ReadVint(parent, false, &size) || size == kUnknownSize ||
        size > parent.Left()) {
        parse->Broken = true;
        return false;
    }
    *id = static_cast<uint32_t>(elementId);
    *body = parent.Take(size);
    return true;
}

uint64_t UintOf(BoundedReader body) {
    const size_t n = body.Left();
    return n >= 1 && n <= 8 ? body.Be(static_cast<unsigned>(n)) : 0;
}

bool FloatOf(BoundedReader body, double* out) {
    if (body.Left() == 4) {
        const uint32_t bits = body.Be32();
        float f;
        std::memcpy(&f, &bits, 4);
        *out = f;
        return true;
    }
    if (body.Left() == 8) {
        const uint64_t bits = body.Be64();
        std::memcpy(out, &bits, 8);
        return true;
    }
    return false;
}

void ReadMatroskaColour(BoundedReader colour, ColourTags* tags, Parse* parse) {
    uint32_t id;
    BoundedReader e;
    while (NextElement(colour, &id, &e, parse)) {
        const uint64_t v = UintOf(e);
        if (id == kMatrixCoefficients) SetCode(uint32_t(v > 255 ? 2 : v), kMatroskaColour, &tags->Matrix, &tags->MatrixFrom);
        else if (id == kTransferCharacteristics)
            SetCode(uint32_t(v > 255 ? 2 : v), kMatroskaColour, &tags->Transfer, &tags->TransferFrom);
        else if (id == kPrimaries && v < 256) tags->Primaries = uint8_t(v);
        else if (id == kRange && (v == 1 || v == 2)) {
            tags->Range = v == 2 ? DeclaredRange::Full : DeclaredRange::Limited;
            tags->RangeFrom = kMatroskaColour;
        }
    }
}

void ReadMatroskaVideo(BoundedReader video, VideoDeclaration* d, ColourTags* tags, Parse* parse) {
    uint32_t id;
    BoundedReader e;
    while (NextElement(video, &id, &e, parse)) {
        if (id == kPixelWidth) d->Width = static_cast<uint32_t>(UintOf(e));
        else if (id == kPixelHeight) d->Height = static_cast<uint32_t>(UintOf(e));
        else if (id == kColour) ReadMatroskaColour(e, tags, parse);
        else if (id == kProjection) {
            uint32_t pid;
            BoundedReader p;
            while (NextElement(e, &pid, &p, parse)) {
                double roll = 0;
                if (pid != kProjectionPoseRoll || !FloatOf(p, &roll) || !std::isfinite(roll)) continue;
                // Roll turns the picture counter-clockwise; a quarter turn or nothing.
                const double turns = roll / 90.0;
                const double nearest = std::floor(turns + 0.5);
                if (std::fabs(turns - nearest) > 1e-3 || std::fabs(nearest) > 1e6) continue;
                const int quarter = ((-static_cast<int>(nearest)) % 4 + 4) % 4;
                d->Rotation = quarter * 90;
            }
        }
    }
}

void ReadTrackEntry(BoundedReader entry, FileDeclaration* out, Parse* parse) {
    VideoDeclaration d;
    ColourTags container, bitstream;
    uint64_t type = 0;
    BoundedReader codecPrivate;
    bool hasPrivate = false;
    uint32_t id;
    BoundedReader e;
    while (NextElement(entry, &id, &e, parse)) {
        if (id == kTrackType) type = UintOf(e);
        else if (id == kCodecId) d.Coding.assign(reinterpret_cast<const char*>(e.At()), e.Left());
        else if (id == kCodecPrivate) {
            codecPrivate = e;
            hasPrivate = true;
        } else if (id == kVideo)
            ReadMatroskaVideo(e, &d, &container, parse);
    }
    if (parse->Broken || type != 1) return;
    // A CodecID is a string that may be padded with NULs.
    const size_t nul = d.Coding.find('\0');
    if (nul != std::string::npos) d.Coding.resize(nul);
    if (hasPrivate) {
        if (d.Coding == "V_MPEG4/ISO/AVC") ReadAvcC(codecPrivate, &bitstream);
        else if (d.Coding == "V_MPEGH/ISO/HEVC") ReadHvcC(codecPrivate, &bitstream);
        else if (d.Coding == "V_MS/VFW/FOURCC") {
            BoundedReader bih = codecPrivate;
            bih.Skip(16);
            const uint32_t compression = bih.Le32();
            if (bih.Ok()) {
                d.AviCompression = compression;
                d.HasAviCompression = true;
            }
            // An AVI's H.264 muxed as it was: its codec data after the BITMAPINFOHEADER, as in AVI.
            BoundedReader extra = codecPrivate;
            const int coding = SpsCoding(d);
            if (coding && extra.Skip(40)) ReadCodecData(extra, coding == 265, &bitstream);
        }
    }
    d.Colour = Merge(container, bitstream);
    out->Video.push_back(d);
}

void ReadMatroska(FileReads& reads, FileDeclaration* out) {
    Parse parse;
    // The EBML header, then the Segment's header: both within the first bytes.
    std::vector<uint8_t> head;
    const uint64_t first = reads.Size() < 4096 ? reads.Size() : 4096;
    if (!reads.Load(0, first, &head)) return;
    BoundedReader r(head.data(), head.size());
    uint32_t id;
    BoundedReader ebml;
    if (!NextElement(r, &id, &ebml, &parse) || id != kEbml) return;
    std::string docType;
    {
        uint32_t hid;
        BoundedReader e;
        while (NextElement(ebml, &hid, &e, &parse))
            if (hid == kDocType) docType.assign(reinterpret_cast<const char*>(e.At()), e.Left());
        if (parse.Broken) return;
        const size_t nul = docType.find('\0');
        if (nul != std::string::npos) docType.resize(nul);
        if (docType != "matroska" && docType != "webm") return;
    }
    uint64_t segmentId = 0, segmentSize = 0;
    if (!ReadVint(r, true, &segmentId) || segmentId != kSegment || !ReadVint(r, false, &segmentSize)) return;
    uint64_t at = head.size() - r.Left();
    uint64_t end = segmentSize == kUnknownSize || segmentSize > reads.Size() - at ? reads.Size() : at + segmentSize;
    const uint64_t segmentStart = at;
    // The Segment's children, header by header; Tracks is loaded and read, the rest skipped. Where
    // the media comes first (a Tracks rewritten in place by an editor that had no room for it is
    // moved to the end), the SeekHead says where Tracks is; without one, the walk goes on past
    // the Clusters while their sizes are known, as far as kMatroskaTopLevelElements.
    bool tracks = false;
    uint64_t seekTracks = 0, seekHead = 0;  // file offsets; 0: none said
    bool tookTracks = false, tookSeekHead = false;
    auto jump = [&] {
        if (seekTracks && !tookTracks) {
            tookTracks = true;
            at = seekTracks;
            return true;
        }
        if (seekHead && !tookSeekHead) {
            tookSeekHead = true;
            at = seekHead;
            return true;
        }
        return false;
    };
    for (int walked = 0; !parse.Broken && !tracks; ++walked) {
        if (at >= end || walked >= kMatroskaTopLevelElements) {
            if (jump()) continue;
            break;
        }
        std::vector<uint8_t> h;
        const uint64_t n = end - at < 12 ? end - at : 12;
        if (!reads.Load(at, n, &h)) break;
        BoundedReader hr(h.data(), h.size());
        uint64_t childId = 0, childSize = 0;
        if (!ReadVint(hr, true, &childId) || !ReadVint(hr, false, &childSize)) {
            if (jump()) continue;
            break;
        }
        const uint64_t body = at + (h.size() - hr.Left());
        if (childSize == kUnknownSize || (childSize > end - body && childId != kTracks)) {
            // A live stream's Cluster, or one cut short: nothing past it can be found by walking.
            if (jump()) continue;
            break;
        }
        if (childSize > end - body) {
            parse.Broken = true;
            break;
        }
        if (childId == kTracks) {
            std::vector<uint8_t> t;
            if (!reads.Load(body, childSize, &t)) {
                parse.Broken = true;
                break;
            }
            BoundedReader list(t.data(), t.size());
            uint32_t eid;
            BoundedReader entry;
            while (NextElement(list, &eid, &entry, &parse))
                if (eid == kTrackEntry) ReadTrackEntry(entry, out, &parse);
            tracks = true;
        } else if (childId == kSeekHead && childSize <= kMatroskaSeekHeadMost) {
            // A SeekHead that does not parse is passed over: the walk may still find Tracks.
            std::vector<uint8_t> t;
            if (reads.Load(body, childSize, &t)) {
                Parse seekParse;
                BoundedReader list(t.data(), t.size());
                uint32_t eid;
                BoundedReader seek;
                while (NextElement(list, &eid, &seek, &seekParse)) {
                    if (eid != kSeek) continue;
                    uint64_t target = 0, position = 0;
                    bool hasPosition = false;
                    uint32_t sid;
                    BoundedReader e;
                    while (NextElement(seek, &sid, &e, &seekParse)) {
                        if (sid == kSeekId) target = UintOf(e);
                        else if (sid == kSeekPosition && e.Left() >= 1 && e.Left() <= 8) {
                            position = UintOf(e);
                            hasPosition = true;
                        }
                    }
                    if (!hasPosition || position >= end - segmentStart) continue;
                    const uint64_t offset = segmentStart + position;
                    if (target == kTracks && !seekTracks) seekTracks = offset;
                    else if (target == kSeekHead && !seekHead && offset != at) seekHead = offset;
                }
            }
        } else if (childId == kCluster) {
            if (jump()) continue;
        }
        at = body + childSize;
    }
    out->Understood = tracks && !parse.Broken;
}

// ---- MPEG program stream and elementary video -----------------------------------------------

// The first sequence header and its extensions (ISO/IEC 13818-2 6.2.2), found by their start
// codes within the first bytes of the stream.
void ReadMpegVideo(FileReads& reads, FileDeclaration* out) {
    std::vector<uint8_t> head;
    const uint64_t n = reads.Size() < (1u << 20) ? reads.Size() : (1u << 20);
    if (!reads.Load(0, n, &head)) return;
    const uint8_t* p = head.data();
    const size_t size = head.size();
    size_t i = 0;
    auto nextStart = [&](size_t from) {
        for (size_t k = from; k + 3 < size; ++k)
            if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) return k;
        return size;
    };
    for (i = nextStart(0); i < size && p[i + 3] != 0xB3; i = nextStart(i + 3)) {}
    if (i + 8 > size) return;
    VideoDeclaration d;
    d.Width = uint32_t(p[i + 4]) << 4 | p[i + 5] >> 4;
    d.Height = uint32_t(p[i + 5] & 0x0f) << 8 | p[i + 6];
    d.Coding = "mpeg1video";
    for (size_t k = nextStart(i + 4); k + 4 < size; k = nextStart(k + 3)) {
        const uint8_t code = p[k + 3];
        if (code == 0x00 || code == 0xB8 || code == 0xB3) break;  // a picture, a GOP: the headers are over
        if (code != 0xB5) continue;
        BitReader bits(p + k + 4, size - k - 4);
        const uint32_t extension = bits.Bits(4);
        if (extension == 1) {
            d.Coding = "mpeg2video";
            bits.SkipBits(8 + 1 + 2);  // profile_and_level, progressive_sequence, chroma_format
            const uint32_t w = bits.Bits(2), h = bits.Bits(2);
            if (bits.Ok()) {
                d.Width |= w << 12;
                d.Height |= h << 12;
            }
        } else if (extension == 2) {
            bits.SkipBits(3);  // video_format
            if (bits.Bit()) {
                const uint32_t primaries = bits.Bits(8), transfer = bits.Bits(8), matrix = bits.Bits(8);
                if (bits.Ok()) {
                    SetCode(matrix, kMpeg2Display, &d.Colour.Matrix, &d.Colour.MatrixFrom);
                    SetCode(transfer, kMpeg2Display, &d.Colour.Transfer, &d.Colour.TransferFrom);
                    if (primaries != kCodeUnspecified) d.Colour.Primaries = uint8_t(primaries);
                }
            }
        }
    }
    out->Video.push_back(d);
    out->Understood = true;
}

// ---- AVI ------------------------------------------------------------------------------------

// The chunks of a RIFF list, each with its data; broken when a size lies.
bool NextChunk(BoundedReader& list, uint32_t* id, BoundedReader* data, Parse* parse) {
    if (list.Left() < 8) return false;
    *id = list.Le32();
    const uint32_t size = list.Le32();
    if (size > list.Left()) {
        parse->Broken = true;
        return false;
    }
    *data = list.Take(size);
    if ((size & 1u) && list.Left() > 0) list.Skip(1);
    return true;
}

// A video stream of an AVI whose coding carries its parameter sets (H.264, H.265): its number in
// the chunk ids ("00dc"), its place in the list, and the codec data its headers hold (strf's bytes
// past the BITMAPINFOHEADER, strd).
struct AviParameterSets {
    unsigned Stream = 0;
    size_t Video = 0;
    bool H265 = false;
    BoundedReader Strf, Strd;
};

void ReadAviStream(BoundedReader strl, unsigned stream, FileDeclaration* out, std::vector<AviParameterSets>* sets,
                   Parse* parse) {
    bool video = false;
    uint32_t id;
    BoundedReader c;
    AviParameterSets found;
    bool carries = false;
    while (NextChunk(strl, &id, &c, parse)) {
        if (id == Le4("strh") && c.Left() >= 4) video = c.Le32() == Le4("vids");
        if (id == Le4("strf") && video && !carries) {
            c.Skip(4);
            const int32_t width = static_cast<int32_t>(c.Le32());
            const int32_t height = static_cast<int32_t>(c.Le32());
            c.Skip(4);
            const uint32_t compression = c.Le32();
            if (!c.Ok()) {
                parse->Broken = true;
                return;
            }
            VideoDeclaration d;
            d.Width = width < 0 ? 0u - static_cast<uint32_t>(width) : static_cast<uint32_t>(width);
            d.Height = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
            d.AviCompression = compression;
            d.HasAviCompression = true;
            d.Coding = AviCodingText(compression);
            out->Video.push_back(d);
            const int coding = SpsCoding(d);
            if (coding == 0) return;
            carries = true;
            found.Stream = stream;
            found.Video = out->Video.size() - 1;
            found.H265 = coding == 265;
            // ffmpeg counts the extra bytes in biSize, others do not: they are whatever follows
            // the 40 bytes.
            if (c.Skip(20)) found.Strf = c;
        } else if (id == Le4("strd") && carries) {
            found.Strd = c;
        }
    }
    if (carries) sets->push_back(found);
}

// How far into the movi list the first chunk of a video stream is looked for, in bytes and in
// chunks, and how much of it is read: its parameter sets come before its first slice.
constexpr uint64_t kAviFirstFrameSpan = 4u << 20;
constexpr int kAviFirstFrameChunks = 4096;
constexpr uint64_t kAviFrameHead = 256u << 10;

// The first chunk of a stream's video ("NNdc", "NNdb") in movi [from, to), bounded; false when
// there is none within reach or its size passes its list.
bool FindAviFirstFrame(FileReads& reads, uint64_t from, uint64_t to, unsigned stream, uint64_t* body,
                       uint64_t* size) {
    const uint8_t tens = uint8_t('0' + stream / 10), units = uint8_t('0' + stream % 10);
    uint64_t at = from;
    std::vector<uint8_t> h;
    for (int n = 0; n < kAviFirstFrameChunks && at < to && to - at >= 8 && at - from < kAviFirstFrameSpan; ++n) {
        if (!reads.Load(at, to - at >= 12 ? 12 : 8, &h)) return false;
        BoundedReader r(h.data(), h.size());
        const uint32_t id = r.Le32(), length = r.Le32();
        if (length > to - at - 8) return false;
        if (id == Le4("LIST") && h.size() == 12 && r.Le32() == Le4("rec ")) {
            at += 12;  // a group of chunks: look inside it
            continue;
        }
        const uint8_t c[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
        if (c[0] == tens && c[1] == units && c[2] == 'd' && (c[3] == 'c' || c[3] == 'b') && length > 0) {
            *body = at + 8;
            *size = length;
            return true;
        }
        at += 8 + uint64_t(length) + (length & 1u);
    }
    return false;
}

// The colour of the first SPS of each H.264 or H.265 stream: from its headers' codec data, else
// from its first frame in the movi list (where a VfW encoder or ffmpeg without global headers
// puts it). A movi that cannot be walked leaves the stream untagged; the headers still stand.
void ReadAviParameterSets(FileReads& reads, uint64_t afterHdrl, std::vector<AviParameterSets>& sets,
                          FileDeclaration* out) {
    uint64_t moviFrom = 0, moviTo = 0;
    bool movi = false;
    uint64_t at = afterHdrl;
    std::vector<uint8_t> h;
    for (int n = 0; n < 64 && !movi && at < reads.Size() && reads.Size() - at >= 12; ++n) {
        if (!reads.Load(at, 12, &h)) break;
        BoundedReader r(h.data(), h.size());
        const uint32_t id = r.Le32(), size = r.Le32(), type = r.Le32();
        if (id == Le4("LIST") && type == Le4("movi") && size >= 4) {
            moviFrom = at + 12;
            // A file still being written (or cut short) has a movi that runs past its end.
            moviTo = size - 4 > reads.Size() - moviFrom ? reads.Size() : moviFrom + (size - 4);
            movi = true;
        }
        at += 8 + uint64_t(size) + (size & 1u);
    }
    for (AviParameterSets& s : sets) {
        ColourTags tags;
        bool read = ReadCodecData(s.Strf, s.H265, &tags) || ReadCodecData(s.Strd, s.H265, &tags);
        uint64_t body = 0, size = 0;
        std::vector<uint8_t> frame;
        if (!read && movi && FindAviFirstFrame(reads, moviFrom, moviTo, s.Stream, &body, &size) &&
            reads.Load(body, size < kAviFrameHead ? size : kAviFrameHead, &frame))
            read = ReadAnnexBSpsColour(frame.data(), frame.size(), s.H265, &tags);
        if (read) out->Video[s.Video].Colour = tags;
    }
}

void ReadAvi(FileReads& reads, FileDeclaration* out) {
    Parse parse;
    // The RIFF's own size may pass the end of a file cut short: only the headers are needed.
    std::vector<uint8_t> head;
    if (!reads.Load(12, 12, &head)) return;
    BoundedReader h(head.data(), head.size());
    const uint32_t id = h.Le32(), size = h.Le32(), type = h.Le32();
    if (id != Le4("LIST") || type != Le4("hdrl") || size < 4) return;
    std::vector<uint8_t> hdrl;
    if (!reads.Load(24, size - 4, &hdrl)) return;
    BoundedReader list(hdrl.data(), hdrl.size());
    uint32_t cid;
    BoundedReader c;
    unsigned stream = 0;
    std::vector<AviParameterSets> sets;
    while (NextChunk(list, &cid, &c, &parse))
        if (cid == Le4("LIST") && c.Left() >= 4 && c.Le32() == Le4("strl")) ReadAviStream(c, stream++, out, &sets, &parse);
    out->Understood = !parse.Broken;
    if (out->Understood && !sets.empty()) ReadAviParameterSets(reads, 20 + uint64_t(size) + (size & 1u), sets, out);
}

struct CodingRow {
    const char* Coding;
    CodingFacts Facts;
};

const CodingRow kCodings[] = {
    {"avc1", {"H.264", false, DecodedFamily::Yuv}},
    {"avc3", {"H.264", false, DecodedFamily::Yuv}},
    {"H264", {"H.264", false, DecodedFamily::Yuv}},
    {"X264", {"H.264", false, DecodedFamily::Yuv}},
    {"V_MPEG4/ISO/AVC", {"H.264", false, DecodedFamily::Yuv}},
    {"hvc1", {"H.265", false, DecodedFamily::Yuv}},
    {"hev1", {"H.265", false, DecodedFamily::Yuv}},
    {"HEVC", {"H.265", false, DecodedFamily::Yuv}},
    {"V_MPEGH/ISO/HEVC", {"H.265", false, DecodedFamily::Yuv}},
    {"dvh1", {"Dolby Vision (H.265)", false, DecodedFamily::Yuv}},
    {"dvhe", {"Dolby Vision (H.265)", false, DecodedFamily::Yuv}},
    {"dva1", {"Dolby Vision (H.264)", false, DecodedFamily::Yuv}},
    {"dvav", {"Dolby Vision (H.264)", false, DecodedFamily::Yuv}},
    {"mjp2", {"Motion JPEG 2000", false, DecodedFamily::Yuv}},
    {"s263", {"H.263", false, DecodedFamily::Yuv}},
    {"H263", {"H.263", false, DecodedFamily::Yuv}},
    {"WMV3", {"Windows Media Video 9", false, DecodedFamily::Yuv}},
    {"WVC1", {"VC-1", false, DecodedFamily::Yuv}},
    {"mp4v", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"FMP4", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"XVID", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"DIVX", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"DX50", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"V_MPEG4/ISO/ASP", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"V_MPEG4/ISO/SP", {"MPEG-4 Visual", false, DecodedFamily::Yuv}},
    {"mpeg2video", {"MPEG-2 video", false, DecodedFamily::Yuv}},
    {"V_MPEG2", {"MPEG-2 video", false, DecodedFamily::Yuv}},
    {"mpeg1video", {"MPEG-1 video", false, DecodedFamily::Yuv}},
    {"V_MPEG1", {"MPEG-1 video", false, DecodedFamily::Yuv}},
    {"jpeg", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"mjpa", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"mjpb", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"MJPG", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"AVRn", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"dmb1", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"V_MJPEG", {"Motion JPEG", true, DecodedFamily::Yuv}},
    {"AVdh", {"DNxHR", false, DecodedFamily::Yuv}},
    {"AVdn", {"DNxHD", false, DecodedFamily::Yuv}},
    {"apch", {"ProRes", false, DecodedFamily::Yuv}},
    {"apcn", {"ProRes", false, DecodedFamily::Yuv}},
    {"apcs", {"ProRes", false, DecodedFamily::Yuv}},
    {"apco", {"ProRes", false, DecodedFamily::Yuv}},
    {"ap4h", {"ProRes", false, DecodedFamily::Yuv}},
    {"ap4x", {"ProRes", false, DecodedFamily::Yuv}},
    {"V_PRORES", {"ProRes", false, DecodedFamily::Yuv}},
    {"vp08", {"VP8", false, DecodedFamily::Yuv}},
    {"V_VP8", {"VP8", false, DecodedFamily::Yuv}},
    {"vp09", {"VP9", false, DecodedFamily::Yuv}},
    {"V_VP9", {"VP9", false, DecodedFamily::Yuv}},
    {"av01", {"AV1", false, DecodedFamily::Yuv}},
    {"V_AV1", {"AV1", false, DecodedFamily::Yuv}},
    {"V_THEORA", {"Theora", false, DecodedFamily::Yuv}},
    {"YUY2", {"uncompressed YUV", false, DecodedFamily::Yuv}},
    {"UYVY", {"uncompressed YUV", false, DecodedFamily::Yuv}},
    {"2vuy", {"uncompressed YUV", false, DecodedFamily::Yuv}},
    {"yuv2", {"uncompressed YUV", false, DecodedFamily::Yuv}},
    {"BI_RGB", {"uncompressed RGB", false, DecodedFamily::Rgb}},
    {"BI_BITFIELDS", {"uncompressed RGB", false, DecodedFamily::Rgb}},
    {"BI_RLE8", {"RLE", false, DecodedFamily::Rgb}},
    {"BI_RLE4", {"RLE", false, DecodedFamily::Rgb}},
    {"raw ", {"uncompressed RGB", false, DecodedFamily::Rgb}},
    {"cvid", {"Cinepak", false, DecodedFamily::Rgb}},
    {"CRAM", {"Microsoft Video 1", false, DecodedFamily::Rgb}},
    {"MSVC", {"Microsoft Video 1", false, DecodedFamily::Rgb}},
    {"WHAM", {"Microsoft Video 1", false, DecodedFamily::Rgb}},
    {"mrle", {"Microsoft RLE", false, DecodedFamily::Rgb}},
    {"tscc", {"TechSmith screen capture", false, DecodedFamily::Rgb}},
    {"rle ", {"QuickTime Animation", false, DecodedFamily::Rgb}},
    {"png ", {"PNG", false, DecodedFamily::Rgb}},
};

bool SameCoding(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

FileDeclaration ReadFileDeclaration(ByteSource& source) {
    FileDeclaration out;
    FileReads reads(source);
    std::vector<uint8_t> head;
    if (!reads.Load(0, reads.Size() < 12 ? reads.Size() : 12, &head) || head.size() < 4) return out;
    const uint8_t* h = head.data();
    if (h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3) {
        out.Container = ContainerKind::Matroska;
        ReadMatroska(reads, &out);
    } else if (head.size() >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) {
        out.Container = ContainerKind::Avi;
        ReadAvi(reads, &out);
    } else if (h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[3] == 0xBA || h[3] == 0xB3)) {
        out.Container = h[3] == 0xBA ? ContainerKind::MpegPs : ContainerKind::MpegVideo;
        ReadMpegVideo(reads, &out);
    } else if (LooksLikeMp4(h, head.size())) {
        out.Container = ContainerKind::Mp4;
        ReadMp4(reads, &out);
    }
    if (!out.Understood) out.Video.clear();
    return out;
}

FileDeclaration ReadFileDeclaration(const uint8_t* data, size_t size) {
    MemoryByteSource source(data, data ? size : 0);
    return ReadFileDeclaration(source);
}

CodingFacts CodingFactsOf(const VideoDeclaration& video) {
    // A Matroska VFW track is named by the FOURCC its BITMAPINFOHEADER carries, as an AVI's is.
    const std::string coding =
        video.Coding == "V_MS/VFW/FOURCC" && video.HasAviCompression
            ? AviCodingText(video.AviCompression)
            : video.Coding;
    for (const CodingRow& row : kCodings)
        if (SameCoding(coding, row.Coding)) return row.Facts;
    return CodingFacts();
}

std::string CodingLabel(const VideoDeclaration& video) {
    const CodingFacts facts = CodingFactsOf(video);
    if (!facts.Name) return video.Coding;
    return std::string(facts.Name) + " (" + video.Coding + ")";
}

namespace {

std::string MatrixCodeName(uint8_t code) {
    switch (code) {
    case 0: return "identity (RGB)";
    case kMatrixBT709: return "BT.709";
    case kMatrixFcc: return "FCC";
    case kMatrixBT470BG: return "BT.601 (BT.470BG)";
    case kMatrixSmpte170M: return "BT.601 (SMPTE 170M)";
    case 7: return "SMPTE 240M";
    case 8: return "YCgCo";
    case kMatrixBT2020Ncl: return "BT.2020";
    case kMatrixBT2020Cl: return "BT.2020 constant luminance";
    default: return "H.273 code " + std::to_string(code);
    }
}

std::string TransferCodeName(uint8_t code) {
    switch (code) {
    case 1: case 6: case 14: case 15: return "SDR (H.273 code " + std::to_string(code) + ")";
    case 13: return "sRGB";
    case kTransferPQ: return "PQ";
    case kTransferHLG: return "HLG";
    default: return "H.273 code " + std::to_string(code);
    }
}

}  // namespace

std::string DescribeVideoStream(const VideoDeclaration& video) {
    std::string text = CodingLabel(video) + " " + std::to_string(video.Width) + "x" + std::to_string(video.Height);
    const ColourTags& c = video.Colour;
    if (!c.Tagged()) text += ", untagged";
    if (c.MatrixFrom) text += ", matrix " + MatrixCodeName(c.Matrix) + " (" + c.MatrixFrom + ")";
    if (c.RangeFrom)
        text += std::string(", ") + (c.Range == DeclaredRange::Full ? "full" : "limited") + " range (" + c.RangeFrom + ")";
    if (c.TransferFrom) text += ", transfer " + TransferCodeName(c.Transfer) + " (" + c.TransferFrom + ")";
    if (video.Rotation || video.Mirror) {
        text += ", shown";
        if (video.Mirror) text += " mirrored";
        if (video.Mirror && video.Rotation) text += " and";
        if (video.Rotation) text += " turned " + std::to_string(video.Rotation) + " degrees clockwise";
    }
    if (video.HasEditStart && video.EditStart > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(video.EditStart) / 1e7);
        text += std::string(", edit starts at ") + seconds + " s";
    }
    return text;
}

const char* ContainerName(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Mp4: return "MP4/MOV";
    case ContainerKind::Matroska: return "Matroska";
    case ContainerKind::MpegPs: return "MPEG program stream";
    case ContainerKind::MpegVideo: return "MPEG video";
    case ContainerKind::Avi: return "AVI";
    case ContainerKind::Unknown: break;
    }
    return "unknown";
}
