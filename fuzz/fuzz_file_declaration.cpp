// What a file declares, read from any bytes: the input is the file. It is read twice, whole from
// memory and through a source that hands it out only at the offsets asked for (an allocation of
// exactly each read's size), and the two must agree. The same bytes go to the parameter-set
// readers as an H.264 and an H.265 SPS, and as a byte stream of NAL units of each.
//
// Checked: nothing is read past any buffer (ASan); what is told is consistent: a quarter turn,
// a tag's place only for a stated code, an edit start only with a timescale's worth of sense
// (never negative), no stream from a file not understood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FileDeclaration.h"

namespace {

class CopyingSource : public ByteSource {
public:
    CopyingSource(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    uint64_t Size() const override { return m_Size; }
    bool Read(uint64_t offset, size_t n, uint8_t* out) override {
        if (offset > m_Size || m_Size - offset < n) std::abort();  // the reader must check first
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
        std::memcpy(exact.get(), m_Data + offset, n);
        std::memcpy(out, exact.get(), n);
        m_Read += n;
        return true;
    }
    uint64_t ReadBytes() const { return m_Read; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    uint64_t m_Read = 0;
};

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckTags(const ColourTags& tags) {
    Check(!tags.MatrixFrom || tags.Matrix != kCodeUnspecified);
    Check(!tags.TransferFrom || tags.Transfer != kCodeUnspecified);
    Check((tags.RangeFrom != nullptr) == (tags.Range != DeclaredRange::Unstated));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    const FileDeclaration whole = ReadFileDeclaration(size ? exact.get() : nullptr, size);
    CopyingSource source(exact.get(), size);
    const FileDeclaration piecewise = ReadFileDeclaration(source);
    Check(source.ReadBytes() <= kDeclarationReadCap);
    Check(whole.Understood == piecewise.Understood && whole.Video.size() == piecewise.Video.size());
    Check(whole.Understood || whole.Video.empty());
    for (size_t i = 0; i < whole.Video.size(); ++i) {
        const VideoDeclaration& v = whole.Video[i];
        Check(v.Rotation == 0 || v.Rotation == 90 || v.Rotation == 180 || v.Rotation == 270);
        Check(!v.HasEditStart || v.EditStart >= 0);
        Check(v.Width == piecewise.Video[i].Width && v.Coding == piecewise.Video[i].Coding);
        CheckTags(v.Colour);
        CodingLabel(v);
    }
    ColourTags h264, h265;
    if (ReadH264SpsColour(size ? exact.get() : nullptr, size, &h264)) CheckTags(h264);
    else Check(!h264.Tagged());
    if (ReadH265SpsColour(size ? exact.get() : nullptr, size, &h265)) CheckTags(h265);
    else Check(!h265.Tagged());
    for (bool isH265 : {false, true}) {
        ColourTags stream;
        if (ReadAnnexBSpsColour(size ? exact.get() : nullptr, size, isH265, &stream)) CheckTags(stream);
        else Check(!stream.Tagged());
    }
    return 0;
}
