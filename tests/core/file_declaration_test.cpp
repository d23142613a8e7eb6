// What a file declares of its video (FileDeclaration): each container's headers built here byte
// by byte, cut short and lying, and a few small files ffmpeg made (fixtures/make.sh). Every
// buffer is exactly the size the reader is told, so a read past it is an AddressSanitizer fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileDeclaration.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low n bytes of v with the highest first, the order the MP4, Matroska and MPEG
// builders need. Bits above n bytes are dropped, so a negative time cast to uint64_t and put in 4
// bytes keeps its two's complement: -1 gives ff ff ff ff.
void Put(Bytes& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
// Same as Put but lowest byte first, as RIFF sizes and BITMAPINFOHEADER fields are stored: 40 in 4
// bytes gives 28 00 00 00.
void PutLe(Bytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The terminating zero is left out, so the result can serve as a chunk id or as a Matroska string
// whose length is the element's size.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// ---- bitstreams ----

class BitWriter {
public:
    // Sends the low n bits of v, highest first. n may be as much as 32, where the largest shift is
    // 31 and still defined for a uint32_t.
    void Bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    }
    // Fills bytes from the top bit down. A zero byte is opened when the count reaches a multiple
    // of 8, so a 0 bit needs no write and m_Out holds just the bytes begun so far.
    void Bit(uint32_t b) {
        if (m_Count % 8 == 0) m_Out.push_back(0);
        if (b) m_Out.back() |= uint8_t(0x80 >> (m_Count % 8));
        ++m_Count;
    }
    // Unsigned Exp-Golomb: v + 1 in binary, led by as many zeros as there are bits after its first
    // 1. For v = 4, x is 5 (101), n is 2, and 00101 goes out. The 64-bit x keeps v + 1 from
    // wrapping at the largest v.
    void Ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        Bits(0, n);
        for (int i = n; i >= 0; --i) Bit((x >> i) & 1);
    }
    // Signed Exp-Golomb maps positives to odd codes and the rest to even ones: 1 to 1, -1 to 2, 2
    // to 3, -8 to 16. Zero takes the second branch and gives 0.
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    // rbsp_trailing_bits, then 0x03 after each pair of zero bytes as a NAL unit stores them.
    Bytes Nal(Bytes header) {
        // The stop bit and padding go into m_Out itself, so Nal ends the writer: a second call
        // would add another set of trailing bits. The header bytes are given whole by the caller
        // and take no part in the zero count.
        Bit(1);
        while (m_Count % 8) Bit(0);
        int zeros = 0;
        for (uint8_t b : m_Out) {
            // A byte of 0 to 3 after two zeros would read as a start code or as an escape, so a 3
            // goes in before it. The count then restarts from the byte being written: four zero
            // bytes become 00 00 03 00 00.
            if (zeros >= 2 && b <= 3) {
                header.push_back(3);
                zeros = 0;
            }
            header.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return header;
    }

private:
    // Payload bits without the NAL header and without emulation prevention; both are added to the
    // copy that Nal returns.
    Bytes m_Out;
    // Bits written so far, not bytes. Its remainder by 8 is the place of the next bit in the last
    // byte.
    int m_Count = 0;
};

// Filled by position in the tests, so the order of the fields matters: {true, true, false} is a
// full range signal without a colour description. The defaults describe BT.709 in limited range.
struct Vui {
    bool signal = true;
    bool full = false;
    bool described = true;
    uint32_t primaries = 1, transfer = 1, matrix = 1;
};

void WriteVui(BitWriter& w, const Vui& vui) {
    w.Bit(1);             // aspect_ratio_info_present_flag
    // 255 is the aspect ratio code that is followed by an explicit 16-bit width and height. A
    // reader that doesn't step over those 32 bits would take the colour from the wrong place.
    w.Bits(255, 8);       // Extended_SAR
    w.Bits(1, 16);
    w.Bits(1, 16);
    w.Bit(0);             // overscan_info_present_flag
    w.Bit(vui.signal);
    // With no video signal type, the fields below are absent from the bitstream, not zero. The SPS
    // then goes straight on to its trailing bits.
    if (!vui.signal) return;
    w.Bits(5, 3);         // video_format: unspecified
    w.Bit(vui.full);
    w.Bit(vui.described);
    // The three codes exist only under this flag, while the range bit before it stands on its own.
    // That is how a stream can state a range and no matrix.
    if (vui.described) {
        w.Bits(vui.primaries, 8);
        w.Bits(vui.transfer, 8);
        w.Bits(vui.matrix, 8);
    }
    w.Bit(0);  // chroma_loc_info_present_flag: the rest is never read
}

// An H.264 SPS of the High profile with a scaling matrix and pic_order_cnt_type 1, so each
// branch before the VUI is walked.
Bytes H264Sps(const Vui* vui, bool high = true) {
    BitWriter w;
    // Profile 100 is High and 66 is Baseline. The reader has to branch on this byte, because the
    // chroma and scaling fields below are present in the High profile and absent in Baseline.
    w.Bits(high ? 100 : 66, 8);
    w.Bits(0, 8);
    w.Bits(40, 8);
    w.Ue(0);
    if (high) {
        w.Ue(1);   // 4:2:0
        w.Ue(0);
        w.Ue(0);
        w.Bit(0);
        w.Bit(1);  // seq_scaling_matrix_present_flag
        for (int i = 0; i < 8; ++i) {
            // Two of the eight lists are sent: list 0, a 4x4 one of 16 entries, and list 6, an 8x8
            // one of 64. The others are a single 0 flag, so the reader must handle both sizes and
            // the absent case.
            w.Bit(i == 0 || i == 6);
            // Each delta adds to a running scale that starts at 8, and a scale of 0 would end the
            // list early. Here it runs 9, 10, 11, 3, 4 and on to 15, so all 16 deltas belong to
            // the list.
            if (i == 0) for (int j = 0; j < 16; ++j) w.Se(j == 3 ? -8 : 1);
            // The scale stays at 8 for the first entry and then climbs by 2 to 134. It doesn't
            // reach 0, so the reader must take all 64 deltas before the next list's flag.
            if (i == 6) for (int j = 0; j < 64; ++j) w.Se(j == 0 ? 0 : 2);
        }
    }
    w.Ue(0);       // log2_max_frame_num_minus4
    w.Ue(1);       // pic_order_cnt_type 1
    w.Bit(0);
    w.Se(-1);
    w.Se(2);
    // The number of reference frame offsets in the cycle. The two signed values after it are those
    // offsets, so the count and the calls must change together.
    w.Ue(2);
    w.Se(3);
    w.Se(-3);
    w.Ue(4);       // max_num_ref_frames
    w.Bit(0);
    // Sizes are stored in 16-pixel macroblocks less one: (119 + 1) * 16 is 1920 and (67 + 1) * 16
    // is 1088.
    w.Ue(119);     // 1920 wide
    w.Ue(67);      // 1088 high
    // At 1 there is no macroblock-adaptive flag to follow. At 0 one more bit would be needed here,
    // and the bits after it would be read one place off.
    w.Bit(1);      // frame_mbs_only_flag
    w.Bit(1);
    w.Bit(1);      // frame_cropping_flag
    // Left, right, top and bottom crop, in units of two pixels for 4:2:0 frames. The bottom 4
    // takes 8 lines off 1088 and leaves 1080.
    w.Ue(0); w.Ue(0); w.Ue(0); w.Ue(4);
    w.Bit(vui != nullptr);
    if (vui) WriteVui(w, *vui);
    // 0x67 is NAL type 7, an H.264 SPS, in its low five bits.
    return w.Nal({0x67});
}

// An H.265 SPS with two sub-layers, a scaling list, PCM, short-term sets (one predicted) and
// long-term pictures: each before the VUI.
Bytes H265Sps(const Vui* vui) {
    BitWriter w;
    w.Bits(0, 4);
    w.Bits(1, 3);   // sps_max_sub_layers_minus1
    w.Bit(1);
    // The general profile part is 8 + 32 + 8 + 32 + 8 = 88 bits, and the last 8 are the level. The
    // reader has to step over it by its exact size, as nothing in it gives a length.
    w.Bits(0x01, 8); w.Bits(0x60000000, 32); w.Bits(0x90, 8); w.Bits(0, 32); w.Bits(0, 8); w.Bits(93, 8);
    w.Bit(1); w.Bit(1);                          // sub-layer 0: profile and level present
    // With more than one sub-layer, the flag pairs are padded to eight. One pair was written
    // above, so seven pairs of zero bits follow, 16 bits in all.
    for (int i = 1; i < 8; ++i) w.Bits(0, 2);
    w.Bits(0, 32); w.Bits(0, 32); w.Bits(0, 24); // 88 bits of sub-layer profile
    w.Bits(90, 8);
    w.Ue(0);
    w.Ue(1);        // 4:2:0
    w.Ue(3840);
    w.Ue(2160);
    w.Bit(0);
    w.Ue(2); w.Ue(2);  // 10 bits
    w.Ue(4);           // log2_max_pic_order_cnt_lsb_minus4: 8 bits
    // The flag says that the buffering values are given for each sub-layer, so the loop below
    // writes one set of three for each of the two. At 0 there would be a single set.
    w.Bit(1);
    for (int i = 0; i < 2; ++i) { w.Ue(4); w.Ue(2); w.Ue(0); }
    // Block and transform size limits and the two transform depths. The reader must count these
    // six Exp-Golomb values right to land on the scaling list flag.
    w.Ue(0); w.Ue(3); w.Ue(0); w.Ue(3); w.Ue(1); w.Ue(1);
    w.Bit(1); w.Bit(1);  // scaling_list_enabled, data present
    for (int sizeId = 0; sizeId < 4; ++sizeId)
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // Alternates between lists sent in full and lists that refer to another one. Both
            // forms turn up for every size, so a reader that skips either wrongly goes astray
            // before the VUI.
            const bool explicitList = (sizeId + matrixId) % 2 == 0;
            w.Bit(explicitList);
            // A list that isn't sent has just one value, the distance back to the list it copies,
            // and no coefficients.
            if (!explicitList) { w.Ue(0); continue; }
            // The 16x16 and 32x32 lists carry a separate DC value ahead of their coefficients; the
            // two smaller sizes don't.
            if (sizeId > 1) w.Se(5);
            // A list holds 16 coefficients for 4x4 and at most 64 for the larger sizes, which are
            // sent coarsely. The deltas cycle through -1, 0 and 1.
            for (int i = 0; i < (sizeId == 0 ? 16 : 64); ++i) w.Se(i % 3 - 1);
        }
    w.Bit(0); w.Bit(1);
    // The first bit turns PCM on, and the two 4-bit depths, two block sizes and loop filter flag
    // exist only because of it.
    w.Bit(1); w.Bits(7, 4); w.Bits(7, 4); w.Ue(0); w.Ue(1); w.Bit(0);  // PCM
    w.Ue(2);           // two short-term sets
    // Set 0 has no prediction flag in front, since there is no earlier set to predict from; set 1
    // below does have one.
    w.Ue(2); w.Ue(1);  // set 0: two negative, one positive
    // Distances are stored less one and add up: the two negative pictures lie at -1 and -3, the
    // positive one at +3. Each has a flag that says whether the current picture uses it.
    for (int i = 0; i < 3; ++i) { w.Ue(i); w.Bit(1); }
    w.Bit(1); w.Bit(0); w.Ue(0);  // set 1 predicted from set 0 (3 pictures: 4 flags)
    // One group for each of set 0's three pictures and one for the set itself. A 1 stands alone,
    // while a 0 is followed by a second flag, so the bits split as 1, 01, 00, 1. The reader must
    // know set 0's size to stop in the right place.
    w.Bit(1); w.Bit(0); w.Bit(1); w.Bit(0); w.Bit(0); w.Bit(1);
    w.Bit(1); w.Ue(2);            // long-term pictures
    // Two long-term entries, each with a picture order count and a used flag. The 8-bit width
    // comes from the value 4 written for log2_max_pic_order_cnt_lsb_minus4 above, so the two must
    // change together.
    w.Bits(17, 8); w.Bit(1); w.Bits(200, 8); w.Bit(0);
    w.Bit(1); w.Bit(1);
    w.Bit(vui != nullptr);
    if (vui) WriteVui(w, *vui);
    // H.265 has a two-byte NAL header. The type sits in bits 1 to 6 of the first byte: 0x42 >> 1
    // is 33, an SPS.
    return w.Nal({0x42, 0x01});
}

// Each row is written as an H.264 and as an H.265 SPS, so one expectation checks both parsers. The
// colour comes after the variable-length fields built above, so the right codes also show that
// those were stepped over to the bit.
TEST(ParameterSets, VuiColourAfterEverySyntaxBranch) {
    const struct {
        const char* what;
        Vui vui;
        uint8_t matrix;
        const char* matrixFrom;
        DeclaredRange range;
    } cases[] = {
        {"BT.709 limited", {true, false, true, 1, 1, 1}, 1, "VUI", DeclaredRange::Limited},
        {"BT.601 full", {true, true, true, 6, 6, 6}, 6, "VUI", DeclaredRange::Full},
        {"full range, no colour description", {true, true, false}, kCodeUnspecified, nullptr, DeclaredRange::Full},
        {"matrix said unspecified", {true, false, true, 2, 2, 2}, kCodeUnspecified, nullptr, DeclaredRange::Limited},
        {"no video signal type", {false}, kCodeUnspecified, nullptr, DeclaredRange::Unstated},
        {"BT.2020 HLG", {true, false, true, 9, 18, 9}, 9, "VUI", DeclaredRange::Limited},
    };
    for (const auto& c : cases) {
        for (int coding : {264, 265}) {
            SCOPED_TRACE(std::string(c.what) + (coding == 264 ? " H.264" : " H.265"));
            const Bytes sps = coding == 264 ? H264Sps(&c.vui) : H265Sps(&c.vui);
            ColourTags tags;
            ASSERT_TRUE(coding == 264 ? ReadH264SpsColour(sps.data(), sps.size(), &tags)
                                      : ReadH265SpsColour(sps.data(), sps.size(), &tags));
            EXPECT_EQ(c.matrix, tags.Matrix);
            EXPECT_EQ(c.matrixFrom != nullptr, tags.MatrixFrom != nullptr);
            if (tags.MatrixFrom) {
                // The table's "VUI" says only that a source is expected. The name itself depends
                // on the coding, so it is checked here.
                EXPECT_STREQ(coding == 264 ? "H.264 VUI" : "H.265 VUI", tags.MatrixFrom);
            }
            EXPECT_EQ(c.range, tags.Range);
            // A limited range is a 0 bit that was really sent, so it must name its source. Without
            // a signal type the range is unstated and no source is given.
            EXPECT_EQ(c.vui.signal, tags.RangeFrom != nullptr);
            if (c.vui.signal && c.vui.described) {
                EXPECT_EQ(c.vui.transfer, c.vui.transfer == 2 ? 2 : tags.Transfer);
            }
        }
    }
    // A Baseline SPS (no high-profile fields) and one without VUI.
    const Vui vui;
    // The same VUI after a shorter header: a reader that looked for the chroma and scaling fields
    // in a Baseline SPS would lose its place.
    const Bytes baseline = H264Sps(&vui, false);
    ColourTags tags;
    ASSERT_TRUE(ReadH264SpsColour(baseline.data(), baseline.size(), &tags));
    EXPECT_EQ(kMatrixBT709, tags.Matrix);
    const Bytes bare = H264Sps(nullptr);
    ColourTags none;
    // True means that the SPS was parsed, not that it says anything about colour. With no VUI the
    // call succeeds and the tags stay empty.
    ASSERT_TRUE(ReadH264SpsColour(bare.data(), bare.size(), &none));
    EXPECT_FALSE(none.Tagged());
}

TEST(ParameterSets, CutShortOrNotAnSpsStatesNothing) {
    const Vui vui{true, true, true, 6, 6, 6};
    for (int coding : {264, 265}) {
        const Bytes sps = coding == 264 ? H264Sps(&vui) : H265Sps(&vui);
        // Every cut before the colour description ends: nothing read is believed.
        for (size_t size = 0; size + 2 < sps.size(); ++size) {
            // A copy of its own for each length, so a read past the cut leaves the allocation
            // instead of landing in the rest of the SPS.
            Bytes cut(sps.begin(), sps.begin() + long(size));
            ColourTags tags;
            const bool ok = coding == 264 ? ReadH264SpsColour(cut.empty() ? nullptr : cut.data(), cut.size(), &tags)
                                          : ReadH265SpsColour(cut.empty() ? nullptr : cut.data(), cut.size(), &tags);
            // Two outcomes pass: the read is refused, or it succeeds with the whole matrix code.
            // Success with any other matrix would mean that missing bits were taken as a value.
            EXPECT_FALSE(ok && tags.Matrix != 6) << coding << " cut at " << size;
            // A refused read must leave the tags empty too, not partly filled with what came
            // before the cut.
            if (!ok) {
                EXPECT_FALSE(tags.Tagged()) << coding << " cut at " << size;
            }
        }
        // The other coding's parameter set, and a PPS.
        ColourTags tags;
        // The header byte alone has to tell them apart: 0x67 read as H.265 is type 51, and 0x42
        // read as H.264 is type 2. Neither is an SPS.
        EXPECT_FALSE(coding == 264 ? ReadH265SpsColour(sps.data(), sps.size(), &tags)
                                   : ReadH264SpsColour(sps.data(), sps.size(), &tags));
        Bytes pps = sps;
        // Only the header byte changes, to type 8 in H.264 and type 34 in H.265. The payload would
        // still parse as an SPS, so the type check is what must turn it away.
        pps[0] = coding == 264 ? 0x68 : 0x44;
        EXPECT_FALSE(coding == 264 ? ReadH264SpsColour(pps.data(), pps.size(), &tags)
                                   : ReadH265SpsColour(pps.data(), pps.size(), &tags));
        EXPECT_FALSE(tags.Tagged());
    }
}

// NAL units after start codes (Annex B), as an AVI's first frame holds them.
TEST(ParameterSets, FirstSpsOfAByteStream) {
    const Vui vui{true, true, true, 6, 6, 6};
    const Bytes sps264 = H264Sps(&vui), sps265 = H265Sps(&vui);
    // Start codes come with three or four bytes, and the streams below mix both. The fourth is
    // just a leading zero, which must not be counted into the NAL unit before it.
    const Bytes four{0, 0, 0, 1}, three{0, 0, 1};
    const Bytes aud{0x09, 0xf0}, pps{0x68, 0xce, 0x38, 0x80}, idr{0x65, 0x88, 0x84, 0x00, 0x33};
    // An SEI whose payload holds an emulation prevention byte: not a start code.
    const Bytes sei{0x06, 0x05, 0x00, 0x00, 0x03, 0x01, 0x80};
    const Bytes vps{0x40, 0x01, 0x0c, 0x01}, slice265{0x26, 0x01, 0xaf, 0x00};
    // The search has to stop at the first slice: an SPS after one isn't taken, which the two "a
    // slice before the SPS" rows check. A start code also ends an SPS, so 6 bytes followed by
    // another start code are too short to read.
    const struct {
        const char* what;
        bool h265;
        Bytes stream;
        bool read;
    } cases[] = {
        {"AUD, SEI, SPS, PPS, IDR", false, Cat({four, aud, four, sei, three, sps264, four, pps, three, idr}), true},
        {"SPS last, no start code after it", false, Cat({four, sps264}), true},
        {"zero bytes before the next start code", false, Cat({three, sps264, Bytes{0, 0}, four, pps}), true},
        {"bytes before the first start code", false, Cat({Bytes{0x17, 0x2a}, three, sps264}), true},
        {"H.265: VPS, SPS", true, Cat({four, vps, four, sps265, four, slice265}), true},
        {"a slice before the SPS", false, Cat({four, idr, four, sps264}), false},
        {"H.265: a slice before the SPS", true, Cat({four, slice265, four, sps265}), false},
        {"the other coding's SPS only", true, Cat({four, sps264}), false},
        {"SPS cut short by a start code", false, Cat({four, Bytes(sps264.begin(), sps264.begin() + 6), four, pps}), false},
        {"SPS cut short by the end", false, Cat({four, Bytes(sps264.begin(), sps264.end() - 3)}), false},
        {"a start code at the very end", false, Cat({four, aud, four}), false},
        {"a start code alone", false, three, false},
        {"no start code", false, sps264, false},
        {"nothing", false, Bytes(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColourTags tags;
        // Exactly sized: a read past the end is AddressSanitizer's.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.stream.empty() ? 1 : c.stream.size()]);
        // Skipped for the empty stream, where data() may be null, which memcpy must not be given.
        // The read below gets nullptr with size 0 for the same row.
        if (!c.stream.empty()) std::memcpy(exact.get(), c.stream.data(), c.stream.size());
        const bool read = ReadAnnexBSpsColour(c.stream.empty() ? nullptr : exact.get(), c.stream.size(), c.h265, &tags);
        EXPECT_EQ(c.read, read);
        // The tags must be set exactly when the call succeeds, so a failed search can't leave
        // colour behind.
        EXPECT_EQ(c.read, tags.Tagged());
        if (c.read) {
            EXPECT_EQ(kMatrixSmpte170M, tags.Matrix);
            EXPECT_EQ(DeclaredRange::Full, tags.Range);
        }
    }
}

// ---- MP4 ----

Bytes Box(const char* type, const Bytes& body) {
    Bytes out;
    // The stored size counts its own 8 header bytes: a 12-byte body gives 20. It is 32 bits wide,
    // and type must have at least four characters since four are copied.
    Put(out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes FullBox(const char* type, uint8_t version, const Bytes& body) {
    // A full box has a version byte and three flag bytes in front of its fields. They are part of
    // the body here, so Box counts them.
    Bytes b{version, 0, 0, 0};
    b.insert(b.end(), body.begin(), body.end());
    return Box(type, b);
}

// a b c d of a tkhd matrix, in whole units.
Bytes Tkhd(int a, int b, int c, int d) {
    // Twenty bytes for the times, track id and duration of version 0, then sixteen for layer,
    // group, volume and reserved fields. Together they put the matrix where a reader expects it.
    Bytes body(20, 0);
    body.resize(body.size() + 16, 0);
    // Values are 16.16 fixed point, so -1 becomes ffff0000. The zeros between are the matrix's
    // third column and its offsets; the ninth value is 2.30 fixed point, which is why it is put
    // apart as 0x40000000 for 1.0.
    for (int v : {a, b, 0, c, d, 0, 0, 0}) Put(body, uint32_t(int32_t(v) * 65536), 4);
    Put(body, 0x40000000, 4);
    Put(body, 1920u << 16, 4);
    Put(body, 1080u << 16, 4);
    return FullBox("tkhd", 0, body);
}

// One edit per media time, all with the same duration and a rate of 1.0. A time of -1 is an empty
// edit, which shows nothing for its duration. Version 1 widens duration and time to 8 bytes but
// not the rate.
Bytes Elst(std::initializer_list<int64_t> mediaTimes, uint8_t version = 0) {
    Bytes body;
    Put(body, mediaTimes.size(), 4);
    for (int64_t t : mediaTimes) {
        Put(body, 1000, version ? 8 : 4);
        Put(body, uint64_t(t), version ? 8 : 4);
        Put(body, 0x00010000, 4);
    }
    return Box("edts", FullBox("elst", version, body));
}

// An avcC's payload (Matroska's CodecPrivate) and the box.
Bytes AvcCBody(const Bytes& sps) {
    // Version 1, High profile, no constraint flags, level 40. The low bits of 0xff say that NAL
    // lengths take 4 bytes, and those of 0xe1 that one SPS follows, with a 16-bit length of its
    // own.
    Bytes body{1, 100, 0, 40, 0xff, 0xe1};
    Put(body, sps.size(), 2);
    body.insert(body.end(), sps.begin(), sps.end());
    body.push_back(0);  // no PPS
    return body;
}
Bytes AvcC(const Bytes& sps) { return Box("avcC", AvcCBody(sps)); }

Bytes HvcC(const Bytes& sps) {
    // The fixed part of an hvcC is 22 bytes, and the number of arrays comes next. All but the
    // version may stay zero here, since the colour is taken from the SPS.
    Bytes body(22, 0);
    body[0] = 1;
    body.push_back(2);       // two arrays: a VPS, then the SPS
    body.push_back(32);
    Put(body, 1, 2);
    Put(body, 3, 2);
    body.insert(body.end(), {0x40, 0x01, 0x0c});
    // The low six bits are the NAL type, 33 for an SPS; the top bit marks the array as complete.
    // The VPS array ahead of it means that a reader must step over an array to get here.
    body.push_back(0x80 | 33);
    Put(body, 1, 2);
    Put(body, sps.size(), 2);
    body.insert(body.end(), sps.begin(), sps.end());
    return Box("hvcC", body);
}

Bytes Colr(const char* kind, uint16_t primaries, uint16_t transfer, uint16_t matrix, bool full) {
    Bytes body = Text(kind);
    Put(body, primaries, 2);
    Put(body, transfer, 2);
    Put(body, matrix, 2);
    // Only nclx ends with a range byte, whose top bit means full. With nclc the full argument has
    // no effect, so such a track can't state a range.
    if (std::strcmp(kind, "nclx") == 0) body.push_back(full ? 0x80 : 0);
    return Box("colr", body);
}

Bytes SampleEntry(const char* type, uint16_t width, uint16_t height, const Bytes& children) {
    // Six reserved bytes, a data reference index of 1, then 16 bytes before the size. The 50 after
    // it hold resolution, frame count, compressor name and depth, which puts the children at byte
    // 78 of the body.
    Bytes body(24, 0);
    body[7] = 1;
    Put(body, width, 2);
    Put(body, height, 2);
    body.resize(body.size() + 50, 0);
    body.insert(body.end(), children.begin(), children.end());
    return Box(type, body);
}

// Sample tables: stts runs (count, delta), ctts runs (count, offset); none when empty.
struct Tables {
    // One pair covers a run of frames: {200, 512} is 200 frames of 512 ticks each.
    std::vector<std::pair<uint32_t, uint32_t>> stts;
    // Signed, because version 1 of the box lets a frame be shown before its decoding time.
    std::vector<std::pair<uint32_t, int32_t>> ctts;
};

Bytes Trak(const char* handler, const Bytes& tkhd, const Bytes& edts, uint32_t timescale, const Bytes& entry,
           const Tables& tables = Tables()) {
    // The 8 bytes in front are the creation and modification times of version 0. The timescale
    // after them is what turns edit and sample times into seconds.
    Bytes mdhd(8, 0);
    Put(mdhd, timescale, 4);
    Put(mdhd, 0, 4);
    Bytes hdlr(4, 0);
    hdlr.insert(hdlr.end(), handler, handler + 4);
    // Twelve reserved bytes and one zero for an empty name.
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes stsd;
    Put(stsd, 1, 4);
    stsd.insert(stsd.end(), entry.begin(), entry.end());
    Bytes sttsBody, cttsBody;
    Put(sttsBody, tables.stts.size(), 4);
    for (const auto& run : tables.stts) Put(sttsBody, run.first, 4), Put(sttsBody, run.second, 4);
    Put(cttsBody, tables.ctts.size(), 4);
    for (const auto& run : tables.ctts) Put(cttsBody, run.first, 4), Put(cttsBody, uint32_t(run.second), 4);
    Bytes stbl = Cat({FullBox("stsd", 0, stsd), FullBox("stts", 0, sttsBody)});
    // Left out when there are no runs, so the reader also meets files where a frame is shown when
    // it is decoded. It is written as version 1 throughout, which makes the offsets signed.
    if (!tables.ctts.empty()) stbl = Cat({stbl, FullBox("ctts", 1, cttsBody)});
    stbl = Box("stbl", stbl);
    const Bytes minf = Box("minf", Cat({Box("vmhd", Bytes(12, 0)), stbl}));
    // An empty edts adds no bytes, so a track without edits has no such box at all, rather than
    // one with an empty list.
    return Box("trak", Cat({tkhd, edts, Box("mdia", Cat({FullBox("mdhd", 0, mdhd), FullBox("hdlr", 0, hdlr), minf}))}));
}

// With mdatFirst the moov comes last, so the reader must step over the media data by its size to
// find the tracks.
Bytes Mp4(const Bytes& moovChildren, bool mdatFirst = false) {
    const Bytes ftyp = Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0, 'm', 'p', '4', '1'});
    const Bytes mdat = Box("mdat", Bytes(64, 0xee));
    const Bytes moov = Box("moov", Cat({FullBox("mvhd", 0, Bytes(96, 0)), moovChildren}));
    return mdatFirst ? Cat({ftyp, mdat, moov}) : Cat({ftyp, moov, mdat});
}

// Two video tracks with an audio track between them: only the video ones may be listed, in file
// order. The same tracks are read with the moov before and after the mdat, and must give the same
// answer.
TEST(Mp4Declaration, TracksInOrderWithTheirCodingColourTurnAndEdit) {
    const Vui full601{true, true, true, 6, 6, 6};
    // The VUI and the colr contradict each other on purpose, so the test shows which one wins.
    const Bytes video1 = Trak("vide", Tkhd(0, 1, -1, 0), Elst({-1, 1024}), 12800,
                              SampleEntry("avc1", 1920, 1080, Cat({AvcC(H264Sps(&full601)), Colr("nclx", 1, 1, 1, false)})));
    const Bytes audio = Trak("soun", Tkhd(1, 0, 0, 1), Bytes(), 48000, Box("mp4a", Bytes(28, 0)));
    const Bytes video2 = Trak("vide", Tkhd(-1, 0, 0, 1), Elst({90090}, 1), 90000,
                              SampleEntry("AVdh", 3840, 2160, Colr("nclc", 9, 16, 9, false)));
    for (bool mdatFirst : {false, true}) {
        const Bytes file = Mp4(Cat({video1, audio, video2}), mdatFirst);
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        EXPECT_EQ(ContainerKind::Mp4, f.Container);
        ASSERT_TRUE(f.Understood);
        ASSERT_EQ(2u, f.Video.size());
        const VideoDeclaration& a = f.Video[0];
        EXPECT_EQ("avc1", a.Coding);
        EXPECT_EQ(1920u, a.Width);
        EXPECT_EQ(1080u, a.Height);
        // The VUI's BT.601 full range over the colr's BT.709 limited: decoders go by the bitstream.
        EXPECT_EQ(kMatrixSmpte170M, a.Colour.Matrix);
        EXPECT_STREQ("H.264 VUI", a.Colour.MatrixFrom);
        EXPECT_EQ(DeclaredRange::Full, a.Colour.Range);
        EXPECT_EQ(90, a.Rotation);
        EXPECT_FALSE(a.Mirror);
        ASSERT_TRUE(a.HasEditStart);  // the empty edit before it waits; it skips no media
        // Times are told in units of 100 ns: 1024 ticks at 12800 per second are 0.08 s, which is
        // 800000.
        EXPECT_EQ(800000, a.EditStart);
        const VideoDeclaration& b = f.Video[1];
        EXPECT_EQ("AVdh", b.Coding);
        EXPECT_EQ("DNxHR (AVdh)", CodingLabel(b));
        EXPECT_EQ(kMatrixBT2020Ncl, b.Colour.Matrix);
        EXPECT_STREQ("MOV colr", b.Colour.MatrixFrom);
        EXPECT_EQ(kTransferPQ, b.Colour.Transfer);
        EXPECT_EQ(DeclaredRange::Unstated, b.Colour.Range);  // nclc has no range
        EXPECT_EQ(0, b.Rotation);
        EXPECT_TRUE(b.Mirror);  // a x flip is a mirror, no turn
        // 90090 ticks at 90000 per second are 1.001 s. The edit list of this track is version 1,
        // so the time was read from 8 bytes.
        EXPECT_EQ(10010000, b.EditStart);
    }
}

// The first frame shown is the one with the earliest showing time at or after the edit start. That
// time is the sum of the stts durations before the frame plus its ctts offset, so the earliest
// need not be the first in decoding order.
TEST(Mp4Declaration, FirstFrameShownAfterTheEditStart) {
    // 25 fps at 12800: frames of 512 ticks, shown two frames after they are decoded (B-frames).
    const struct {
        const char* what;
        int64_t edit;
        Tables tables;
        bool known;
        int64_t firstShown;  // ticks
    } cases[] = {
        {"a file as made: the edit starts on the first frame", 1024, {{{200, 512}}, {{200, 1024}}}, true, 1024},
        {"a cut between two frames: the later", 17664, {{{200, 512}}, {{200, 1024}}}, true, 17920},
        {"a cut on a frame", 17408, {{{200, 512}}, {{200, 1024}}}, true, 17408},
        {"no ctts: shown as decoded", 256, {{{10, 512}}, {}}, true, 512},
        // Reordered: decoded I P B B, shown I B B P (1024, 1536, 2048, 2560, ...); a cut after the
        // I: the first B, though the P after the I is decoded before it.
        {"the earliest shown, not the first decoded", 1100,
         {{{8, 512}}, {{1, 1024}, {1, 2048}, {2, 512}, {1, 1024}, {1, 2048}, {2, 512}}}, true, 1536},
        {"tables that end first", 512 * 20, {{{10, 512}}, {}}, false, 0},
        {"negative offsets (ctts version 1)", 0, {{{4, 512}}, {{4, -512}}}, true, 0},
    };
    for (const auto& c : cases) {
        const Bytes file = Mp4(Trak("vide", Tkhd(1, 0, 0, 1), Elst({c.edit}), 12800, SampleEntry("avc1", 64, 48, Bytes()),
                                    c.tables));
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        ASSERT_EQ(1u, f.Video.size()) << c.what;
        EXPECT_EQ(c.known, f.Video[0].HasFirstShown) << c.what;
        if (c.known) {
            // From ticks to 100 ns, multiplied before dividing so that nothing is lost: 17920
            // becomes 14000000, or 1.4 s. The product needs the 64 bits.
            EXPECT_EQ(c.firstShown * 10000000 / 12800, f.Video[0].FirstShown) << c.what;
        }
    }
}

// A mirror is told as a flip of x made before the clockwise turn, which gives each of the eight
// plain matrices one answer. Turning the picture upside down by {1, 0, 0, -1} is an x flip
// followed by 180 degrees.
TEST(Mp4Declaration, DisplayMatrices) {
    const struct {
        int a, b, c, d;
        int rotation;
        bool mirror;
    } cases[] = {
        {1, 0, 0, 1, 0, false},    {0, 1, -1, 0, 90, false}, {-1, 0, 0, -1, 180, false},
        {0, -1, 1, 0, 270, false}, {-1, 0, 0, 1, 0, true},   {1, 0, 0, -1, 180, true},
        {0, 1, 1, 0, 270, true},   {0, -1, -1, 0, 90, true},
        {2, 0, 0, 2, 0, false},    // a scale, not a turn: taken as none
        {1, 1, 0, 1, 0, false},    // a shear
    };
    for (const auto& c : cases) {
        const Bytes file = Mp4(Trak("vide", Tkhd(c.a, c.b, c.c, c.d), Bytes(), 25, SampleEntry("avc1", 64, 48, Bytes())));
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        ASSERT_EQ(1u, f.Video.size());
        EXPECT_EQ(c.rotation, f.Video[0].Rotation) << c.a << c.b << c.c << c.d;
        EXPECT_EQ(c.mirror, f.Video[0].Mirror) << c.a << c.b << c.c << c.d;
    }
}

// Each colour source without the other: an H.265 SPS in an hvcC and no colr, then a colr on a
// coding that has no parameter sets. With no edit list, the start must be unset and not zero.
TEST(Mp4Declaration, HvcCAndColrAlone) {
    const Vui hlg{true, false, true, 9, 18, 9};
    const Bytes file = Mp4(Cat({Trak("vide", Tkhd(1, 0, 0, 1), Bytes(), 25, SampleEntry("hvc1", 3840, 2160, HvcC(H265Sps(&hlg)))),
                               Trak("vide", Tkhd(1, 0, 0, 1), Bytes(), 25,
                                    SampleEntry("jpeg", 640, 480, Colr("nclx", 1, 1, 6, true)))}));
    const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
    ASSERT_EQ(2u, f.Video.size());
    EXPECT_EQ(kMatrixBT2020Ncl, f.Video[0].Colour.Matrix);
    EXPECT_EQ(kTransferHLG, f.Video[0].Colour.Transfer);
    EXPECT_STREQ("H.265 VUI", f.Video[0].Colour.TransferFrom);
    EXPECT_FALSE(f.Video[0].HasEditStart);
    // The name follows the kind of colr: this is an nclx, while the nclc in the track test above
    // is told as "MOV colr".
    EXPECT_STREQ("MP4 colr", f.Video[1].Colour.RangeFrom);
    EXPECT_EQ(DeclaredRange::Full, f.Video[1].Colour.Range);
    EXPECT_TRUE(CodingFactsOf(f.Video[1]).Jpeg);
}

// Finds where a box's 32-bit size is, by its type.
size_t SizeOf(const Bytes& file, const char* type) {
    // Starts at 4 because the size lies in front of the type. The first match of the four bytes
    // wins, wherever it is, so a type must not also occur earlier as data.
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
    // Not found is told as the file's size, which is no valid index; callers that write through
    // the result need the type to be there.
    return file.size();
}

TEST(Mp4Declaration, CutShortOrLyingIsNotUnderstood) {
    const Vui vui;
    const Bytes file = Mp4(Trak("vide", Tkhd(0, 1, -1, 0), Elst({512}), 12800,
                                SampleEntry("avc1", 64, 48, Cat({AvcC(H264Sps(&vui)), Colr("nclx", 1, 1, 1, false)}))));
    // The mdat follows the moov directly in this layout, so its size field is the first byte that
    // the reader can do without.
    const size_t moovEnd = SizeOf(file, "mdat");
    // Every cut before the moov ends; past it only the mdat is cut, which the reader never needs.
    for (size_t size = 0; size < file.size(); ++size) {
        const Bytes cut(file.begin(), file.begin() + long(size));
        const FileDeclaration f = ReadFileDeclaration(cut.empty() ? nullptr : cut.data(), cut.size());
        // A cut right at moovEnd is already enough, hence >= and not >. One byte less and no track
        // at all may be told, not even in part.
        EXPECT_EQ(size >= moovEnd, f.Understood) << size;
        EXPECT_EQ(size >= moovEnd ? 1u : 0u, f.Video.size()) << size;
    }
    // A child box that claims more than its parent holds, each in turn: the parse ends, nothing
    // is told. (stsd's own entry and the sample entry's children are read from the loaded box.)
    for (const char* type : {"trak", "mdia", "tkhd", "edts", "minf", "stbl", "stsd", "avc1", "colr", "moov"}) {
        Bytes lying = file;
        const size_t at = SizeOf(lying, type);
        ASSERT_LT(at, lying.size()) << type;
        lying[at] = 0x00;
        // With the second byte at 0x7f the size is at least 0x7f0000, over 8 million, far more
        // than the whole file. The top byte stays 0, so the size is too large but not negative in
        // a signed 32-bit reading.
        lying[at + 1] = 0x7f;
        const FileDeclaration f = ReadFileDeclaration(lying.data(), lying.size());
        EXPECT_FALSE(f.Understood) << type;
        EXPECT_TRUE(f.Video.empty()) << type;
    }
    // A size smaller than a box header.
    Bytes tiny = file;
    tiny[SizeOf(tiny, "stsd") + 3] = 4;
    EXPECT_FALSE(ReadFileDeclaration(tiny.data(), tiny.size()).Understood);
}

TEST(Mp4Declaration, ReadsHeadersOnlyWithinTheCap) {
    // A source that counts what it is asked for: a 2 GB mdat before the moov is skipped unread.
    struct Sparse : ByteSource {
        Bytes head, tail;
        uint64_t gap = 0;
        uint64_t asked = 0;
        uint64_t Size() const override { return head.size() + gap + tail.size(); }
        // Makes up the bytes on request from three stretches: the head, a gap of filler, and the
        // tail. The gap is never held in memory, and asked adds up every byte requested.
        bool Read(uint64_t offset, size_t n, uint8_t* out) override {
            asked += n;
            for (size_t i = 0; i < n; ++i) {
                const uint64_t at = offset + i;
                if (at < head.size()) out[i] = head[at];
                else if (at < head.size() + gap) out[i] = 0xee;
                else out[i] = tail[at - head.size() - gap];
            }
            return offset + n <= Size();
        }
    } source;
    source.head = Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});
    source.gap = 2000000000ull;
    // The mdat header is built by hand because Box would need the 2 GB body. The size of
    // 2000000008 still fits in 32 bits.
    Put(source.head, source.gap + 8, 4);
    source.head.insert(source.head.end(), {'m', 'd', 'a', 't'});
    source.tail = Box("moov", Trak("vide", Tkhd(1, 0, 0, 1), Bytes(), 25, SampleEntry("avc1", 64, 48, Bytes())));
    const FileDeclaration f = ReadFileDeclaration(source);
    ASSERT_TRUE(f.Understood);
    ASSERT_EQ(1u, f.Video.size());
    // The total includes the box headers and the moov itself. Reading even a small part of the gap
    // would pass this limit.
    EXPECT_LT(source.asked, 1024u);

    // A stsd larger than the cap is not loaded, and the file is not understood.
    struct Huge : ByteSource {
        Bytes file;
        uint64_t Size() const override { return file.size(); }
        bool Read(uint64_t offset, size_t n, uint8_t* out) override {
            // The offset is compared first, so the subtraction can't wrap. Asking for offset + n
            // <= size could overflow with a very large offset.
            if (offset > file.size() || file.size() - offset < n) return false;
            std::memcpy(out, file.data() + offset, n);
            return true;
        }
    } huge;
    // The filler box sits inside the sample entry, so it makes the stsd around it larger than the
    // cap, although the tables and sizes are consistent.
    huge.file = Mp4(Trak("vide", Tkhd(1, 0, 0, 1), Bytes(), 25,
                         SampleEntry("avc1", 64, 48, Box("free", Bytes(kDeclarationReadCap + 16, 0)))));
    EXPECT_FALSE(ReadFileDeclaration(huge).Understood);
}

// ---- Matroska ----

Bytes Id(uint32_t id) {
    Bytes out;
    // An id carries its length marker in its own top bits, so its value gives its byte count: 0xAE
    // takes one byte, 0x4286 two, 0x2AD7B1 three and 0x1A45DFA3 four.
    int n = id >= 0x1000000 ? 4 : id >= 0x10000 ? 3 : id >= 0x100 ? 2 : 1;
    Put(out, id, n);
    return out;
}
Bytes Element(uint32_t id, const Bytes& body, int sizeBytes = 0) {
    Bytes out = Id(id);
    // One size byte holds at most 126, because 127 with the marker is 0xff and means unknown.
    // Longer bodies take 4 bytes.
    const int n = sizeBytes ? sizeBytes : body.size() < 127 ? 1 : 4;
    // The marker bit sits just above the 7 * n bits of the size, and its position tells the reader
    // how many bytes there are. A body of 5 gives 85; one of 200 gives 10 00 00 c8.
    Put(out, body.size() | (uint64_t(1) << (7 * n)), n);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes Uint(uint32_t id, uint64_t v) {
    Bytes b;
    // The fewest bytes that hold the value, and at least one, so 0 is still a byte: 1000000 takes
    // three, 0f 42 40. Stopping at 8 keeps the shift below 64 bits.
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    Put(b, v, n);
    return Element(id, b);
}
Bytes Float(uint32_t id, float v) {
    // The float's bits are copied and written highest byte first, as Matroska stores them: 90.0 is
    // 42 b4 00 00.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Bytes b;
    Put(b, bits, 4);
    return Element(id, b);
}

Bytes MkvTrack(uint64_t type, const char* codec, uint32_t w, uint32_t h, const Bytes& videoExtra,
               const Bytes& codecPrivate = Bytes()) {
    Bytes body = Cat({Uint(0xD7, 1), Uint(0x83, type), Element(0x86, Text(codec))});
    if (!codecPrivate.empty()) body = Cat({body, Element(0x63A2, codecPrivate)});
    // Type 1 is video. Other tracks get no Video element, so their width, height and extra bytes
    // are ignored.
    if (type == 1) body = Cat({body, Element(0xE0, Cat({Uint(0xB0, w), Uint(0xBA, h), videoExtra}))});
    return Element(0xAE, body);
}

Bytes Mkv(const Bytes& tracks, const char* docType = "matroska", bool unknownSegment = false) {
    const Bytes ebml = Element(0x1A45DFA3, Cat({Uint(0x4286, 1), Element(0x4282, Text(docType))}));
    const Bytes segmentBody = Cat({Element(0x1549A966, Uint(0x2AD7B1, 1000000)), Element(0x1654AE6B, tracks),
                                   Element(0x1F43B675, Cat({Uint(0xE7, 0), Element(0xA3, Bytes(40, 0xee))}))});
    Bytes segment = Id(0x18538067);
    // A single 0xff is the unknown size, as a live writer leaves it: the reader has no end for the
    // Segment other than the end of the file. Otherwise the size takes 8 bytes, with the marker at
    // bit 56.
    if (unknownSegment) segment.push_back(0xff);
    else Put(segment, segmentBody.size() | (uint64_t(1) << 56), 8);
    return Cat({ebml, segment, segmentBody});
}

TEST(MatroskaDeclaration, VideoTracksInOrder) {
    const Vui vui709{true, false, true, 1, 1, 1};
    // Matrix 9 and primaries 9 are BT.2020, transfer 16 is PQ, and a range of 2 is full. Matroska
    // numbers the range in its own way, unlike the single bit of a VUI.
    const Bytes colour = Element(0x55B0, Cat({Uint(0x55B1, 9), Uint(0x55B9, 2), Uint(0x55BA, 16), Uint(0x55BB, 9)}));
    // Each video track takes its facts from another place: the SPS in the CodecPrivate, the
    // Projection's roll, and the Colour element. The audio track between them must be passed over
    // without shifting the order.
    const Bytes tracks = Cat({
        MkvTrack(1, "V_MPEG4/ISO/AVC", 640, 360, Bytes(), AvcCBody(H264Sps(&vui709))),
        MkvTrack(2, "A_OPUS", 0, 0, Bytes()),
        MkvTrack(1, "V_MJPEG", 320, 240, Element(0x7670, Cat({Uint(0x7671, 0), Float(0x7675, 90.0f)}))),
        MkvTrack(1, "V_VP9", 3840, 2160, colour),
    });
    for (bool unknownSegment : {false, true}) {
        for (const char* docType : {"matroska", "webm"}) {
            const Bytes file = Mkv(tracks, docType, unknownSegment);
            const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
            EXPECT_EQ(ContainerKind::Matroska, f.Container);
            ASSERT_TRUE(f.Understood);
            ASSERT_EQ(3u, f.Video.size());
            EXPECT_EQ(640u, f.Video[0].Width);
            EXPECT_EQ("H.264 (V_MPEG4/ISO/AVC)", CodingLabel(f.Video[0]));
            EXPECT_STREQ("H.264 VUI", f.Video[0].Colour.MatrixFrom);
            EXPECT_EQ(320u, f.Video[1].Width);
            EXPECT_EQ(240u, f.Video[1].Height);
            EXPECT_TRUE(CodingFactsOf(f.Video[1]).Jpeg);
            EXPECT_EQ(270, f.Video[1].Rotation);  // a roll of 90 turns it counter-clockwise
            EXPECT_EQ(kMatrixBT2020Ncl, f.Video[2].Colour.Matrix);
            EXPECT_STREQ("Matroska Colour", f.Video[2].Colour.MatrixFrom);
            EXPECT_EQ(DeclaredRange::Full, f.Video[2].Colour.Range);
            EXPECT_EQ(kTransferPQ, f.Video[2].Colour.Transfer);
        }
    }
}

// The private data of such a track is a 40-byte BITMAPINFOHEADER with the codec's own data after
// it. The coding comes from the FOURCC in the header, and the SPS is looked for in what follows.
TEST(MatroskaDeclaration, VfwH264TakesTheSpsAfterItsBitmapInfoHeader) {
    const Vui vui709{true, false, true, 1, 1, 1};
    Bytes bih;
    // Header size, width, height, then 1 plane and 24 bits per pixel in one value: stored lowest
    // byte first, 0x00180001 is 01 00 18 00.
    for (uint32_t v : {40u, 640u, 360u, 0x00180001u}) PutLe(bih, v, 4);
    bih.insert(bih.end(), {'H', '2', '6', '4'});
    bih.resize(40, 0);
    const Bytes annexB = Cat({Bytes{0, 0, 0, 1}, H264Sps(&vui709)});
    // The SPS may follow as start-coded NAL units or as an avcC body, and both must give the same
    // matrix. With nothing after the header the track is still listed, just without colour.
    for (const Bytes& extra : {annexB, AvcCBody(H264Sps(&vui709)), Bytes()}) {
        const Bytes file = Mkv(MkvTrack(1, "V_MS/VFW/FOURCC", 640, 360, Bytes(), Cat({bih, extra})));
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        ASSERT_TRUE(f.Understood);
        ASSERT_EQ(1u, f.Video.size());
        EXPECT_EQ("H.264 (V_MS/VFW/FOURCC)", CodingLabel(f.Video[0]));
        EXPECT_EQ(extra.empty() ? kCodeUnspecified : kMatrixBT709, f.Video[0].Colour.Matrix);
    }
}

TEST(MatroskaDeclaration, CutShortOrLyingIsNotUnderstood) {
    const Bytes file = Mkv(MkvTrack(1, "V_MJPEG", 320, 240, Element(0x55B0, Uint(0x55B9, 2))));
    // Tracks ends where the Cluster starts; the cluster is never needed.
    const uint8_t cluster[] = {0x1F, 0x43, 0xB6, 0x75};
    // Where the Cluster's id begins. The assertion below catches a search that found nothing,
    // which would give the file's size.
    const size_t tracksEnd = size_t(std::search(file.begin(), file.end(), cluster, cluster + 4) - file.begin());
    ASSERT_LT(tracksEnd, file.size());
    for (size_t size = 0; size < file.size(); ++size) {
        const Bytes cut(file.begin(), file.begin() + long(size));
        const FileDeclaration f = ReadFileDeclaration(cut.empty() ? nullptr : cut.data(), cut.size());
        EXPECT_EQ(size >= tracksEnd, f.Understood) << size;
        EXPECT_EQ(size >= tracksEnd ? 1u : 0u, f.Video.size()) << size;
    }
    // A TrackEntry, a Video, a Colour that claims more than Tracks holds.
    for (uint8_t id : {0xAE, 0xE0}) {
        Bytes lying = file;
        // Takes the first id byte that is followed by a one-byte size. The Tracks id 1654AE6B also
        // holds an AE, but the 6B after it has its top bit clear, so it is passed over.
        for (size_t i = 0; i + 1 < lying.size(); ++i)
            if (lying[i] == id && (lying[i + 1] & 0x80)) {
                // 0xfe is a one-byte size of 126, the largest that isn't the unknown one. The
                // whole track entry is far shorter, so the element now reaches beyond its parent.
                lying[i + 1] = 0xfe;
                break;
            }
        EXPECT_FALSE(ReadFileDeclaration(lying.data(), lying.size()).Understood) << int(id);
    }
    // The same EBML structure with another document type must be refused, since element ids have
    // their meaning only within a type.
    const Bytes other = Mkv(MkvTrack(1, "V_MJPEG", 320, 240, Bytes()), "notmatroska");
    EXPECT_FALSE(ReadFileDeclaration(other.data(), other.size()).Understood);
}

// A Segment of the given children (a known size), after the EBML header.
Bytes MkvOf(const Bytes& segmentBody) {
    const Bytes ebml = Element(0x1A45DFA3, Cat({Uint(0x4286, 1), Element(0x4282, Text("matroska"))}));
    Bytes segment = Id(0x18538067);
    Put(segment, segmentBody.size() | (uint64_t(1) << 56), 8);
    return Cat({ebml, segment, segmentBody});
}

// A SeekHead of one entry: the element id, at position (from the Segment's data), in 4 bytes.
Bytes SeekHead(uint32_t id, uint64_t position) {
    Bytes sid;
    Put(sid, id, id >= 0x1000000 ? 4 : 2);
    Bytes pos;
    // A fixed 4 bytes, so the length of a SeekHead doesn't depend on the position it holds. The
    // test below needs this to measure one before it knows the positions.
    Put(pos, position, 4);
    return Element(0x114D9B74, Element(0x4DBB, Cat({Element(0x53AB, sid), Element(0x53AC, pos)})));
}

// Two ways lead to Tracks behind the media: stepping over Clusters whose size is known, or
// following a SeekHead. With neither at hand, or with a wrong position, the file isn't understood.
TEST(MatroskaDeclaration, TracksAfterTheClusters) {
    const Vui vui709{true, false, true, 1, 1, 1};
    const Bytes tracks = Element(0x1654AE6B, MkvTrack(1, "V_MPEG4/ISO/AVC", 640, 360, Bytes(), AvcCBody(H264Sps(&vui709))));
    const Bytes info = Element(0x1549A966, Uint(0x2AD7B1, 1000000));
    const Bytes cluster = Element(0x1F43B675, Cat({Uint(0xE7, 0), Element(0xA3, Bytes(40, 0xee))}));
    // A live stream's Cluster: its size unknown, so nothing past it is reached by walking.
    Bytes openCluster = Cat({Id(0x1F43B675), Bytes{0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}});
    openCluster = Cat({openCluster, Uint(0xE7, 0), Element(0xA3, Bytes(40, 0xee))});
    // Measured with a position of 0. The real SeekHeads have the same length, so the offsets
    // reckoned from it hold.
    const size_t seekSize = SeekHead(0x1654AE6B, 0).size();
    // Where Tracks starts, counted from the first byte of the Segment's data and not of the file,
    // as SeekHead positions are.
    const uint64_t afterOpen = seekSize + info.size() + openCluster.size();
    // In the third row the first SeekHead points to the second, which lies right after Tracks at
    // afterOpen + tracks.size(). The row that adds 3 lands inside the open Cluster's id, where no
    // Tracks element starts.
    const struct {
        const char* what;
        Bytes body;
        bool understood;
    } cases[] = {
        {"no SeekHead: walked to past the Clusters", Cat({info, cluster, cluster, tracks}), true},
        {"the SeekHead says where, past a Cluster of unknown size",
         Cat({SeekHead(0x1654AE6B, afterOpen), info, openCluster, tracks}), true},
        {"a SeekHead pointing at a second one, at the end, that says where",
         Cat({SeekHead(0x114D9B74, afterOpen + tracks.size()), info, openCluster, tracks,
              SeekHead(0x1654AE6B, afterOpen)}),
         true},
        {"the SeekHead points past the end", Cat({SeekHead(0x1654AE6B, 1u << 30), info, openCluster, tracks}), false},
        {"the SeekHead points into a Cluster", Cat({SeekHead(0x1654AE6B, seekSize + info.size() + 3), info, openCluster,
                                                   tracks}), false},
        {"no SeekHead, a Cluster of unknown size first", Cat({SeekHead(0x1549A966, seekSize), info, openCluster, tracks}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = MkvOf(c.body);
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        EXPECT_EQ(c.understood, f.Understood);
        if (!c.understood) continue;
        ASSERT_EQ(1u, f.Video.size());
        EXPECT_EQ(640u, f.Video[0].Width);
        EXPECT_EQ(kMatrixBT709, f.Video[0].Colour.Matrix);
        // Cut anywhere before Tracks ends: nothing is told, and no read passes the bytes there.
        for (size_t size = 0; size + 1 < file.size(); size += 3) {
            const Bytes cut(file.begin(), file.begin() + long(size));
            const FileDeclaration part = ReadFileDeclaration(cut.empty() ? nullptr : cut.data(), cut.size());
            // A cut may already hold the whole of Tracks, and then the answer must match the full
            // file. Where it doesn't, a refusal is enough.
            if (part.Understood) {
                EXPECT_EQ(640u, part.Video.at(0).Width) << size;
            }
        }
    }
}

// ---- MPEG-2 program stream ----

Bytes Mpeg2Ps(bool display, uint8_t matrix, bool extension = true) {
    Bytes out{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xc3, 0xf8};
    // The size is two 12-bit numbers packed into three bytes: 14 00 f0 splits into 0x140 and
    // 0x0f0, which are 320 and 240.
    Bytes es{0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xff, 0xff, 0xe0, 0x18};  // 320x240
    // Extension id 1, in the top four bits of 0x14, is the sequence extension. It exists only in
    // MPEG-2, so leaving it out makes the same header an MPEG-1 one.
    if (extension) es = Cat({es, Bytes{0, 0, 1, 0xB5, 0x14, 0x8a, 0x00, 0x01, 0x00, 0x00}});
    // Extension id 2 is the display extension. The low bit of 0x2b says that a colour description
    // follows: primaries, transfer, and then the matrix under test.
    if (display) es = Cat({es, Bytes{0, 0, 1, 0xB5, 0x2b, 0x01, 0x01, matrix, 0x50, 0x0, 0x78, 0x0}});
    es = Cat({es, Bytes{0, 0, 1, 0xB8, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xf8}});
    Bytes pes{0, 0, 1, 0xE0};
    // A PES length counts what comes after the length field, which is the three header bytes below
    // and the video data.
    Put(pes, es.size() + 3, 2);
    pes.insert(pes.end(), {0x81, 0x00, 0x00});
    return Cat({out, pes, es});
}

// The coding name depends on the sequence extension, and the matrix on the display extension. Code
// 2 means unspecified, so it must name no source, just like a file without the extension.
TEST(MpegPsDeclaration, SequenceDisplayExtension) {
    const struct {
        bool display;
        uint8_t matrix;
        bool extension;
        const char* coding;
        uint8_t read;
    } cases[] = {
        {true, 1, true, "mpeg2video", kMatrixBT709},
        {true, 6, true, "mpeg2video", kMatrixSmpte170M},
        {true, 2, true, "mpeg2video", kCodeUnspecified},
        {false, 0, true, "mpeg2video", kCodeUnspecified},
        {false, 0, false, "mpeg1video", kCodeUnspecified},
    };
    for (const auto& c : cases) {
        const Bytes file = Mpeg2Ps(c.display, c.matrix, c.extension);
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        EXPECT_EQ(ContainerKind::MpegPs, f.Container);
        ASSERT_EQ(1u, f.Video.size());
        EXPECT_EQ(c.coding, f.Video[0].Coding);
        EXPECT_EQ(320u, f.Video[0].Width);
        EXPECT_EQ(240u, f.Video[0].Height);
        EXPECT_EQ(c.read, f.Video[0].Colour.Matrix);
        EXPECT_EQ(c.read != kCodeUnspecified, f.Video[0].Colour.MatrixFrom != nullptr);
        // The display extension has no field for the range, so it stays unstated even when the
        // matrix is known.
        EXPECT_EQ(DeclaredRange::Unstated, f.Video[0].Colour.Range);
    }
    const Bytes file = Mpeg2Ps(true, 1);
    for (size_t size = 0; size < file.size(); ++size) {
        const Bytes cut(file.begin(), file.begin() + long(size));
        const FileDeclaration f = ReadFileDeclaration(cut.empty() ? nullptr : cut.data(), cut.size());
        // A cut between the sequence header and the display extension may still be understood, but
        // then without a matrix. What isn't allowed is a matrix that the whole file doesn't state.
        if (f.Understood) {
            EXPECT_TRUE(f.Video[0].Colour.Matrix == kMatrixBT709 || !f.Video[0].Colour.MatrixFrom);
        }
    }
}

// ---- AVI ----

// An AVI's start as ffmpeg writes it: RIFF AVI, LIST hdrl (avih), LIST strl per stream (strh,
// strf); an audio stream first when audioFirst.
Bytes Avi(uint32_t compression, bool audioFirst, uint32_t second = 0, bool twoVideo = false) {
    // A RIFF size counts neither the 8 header bytes nor the padding. An odd body gets one zero
    // byte after it, so that the next chunk starts at an even place.
    auto chunk = [](const char* id, const Bytes& body) {
        Bytes out = Text(id);
        PutLe(out, body.size(), 4);
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1) out.push_back(0);
        return out;
    };
    auto strl = [&](const char* type, uint32_t coding, uint32_t width) {
        Bytes strh = Text(type);
        strh.resize(56, 0);
        Bytes strf;
        if (std::strcmp(type, "vids") == 0) {
            // The height is -240 in two's complement, which marks a bitmap stored from the top row
            // down. The coding follows as the fifth value, at byte 16 of the header.
            for (uint32_t v : {40u, width, 0u - 240u, 0x00180001u, coding}) PutLe(strf, v, 4);
            strf.resize(40, 0);
        } else {
            // Eighteen bytes are enough for an audio format header. It holds no video fields, so
            // the reader must go by the stream type before it reads strf.
            strf.resize(18, 0);
        }
        return chunk("LIST", Cat({Text("strl"), chunk("strh", strh), chunk("strf", strf)}));
    };
    Bytes hdrl = Cat({Text("hdrl"), chunk("avih", Bytes(56, 0))});
    // With audio first, the first video stream isn't stream 0, so a reader can't assume that the
    // first strl describes video.
    if (audioFirst) hdrl = Cat({hdrl, strl("auds", 0, 0)});
    hdrl = Cat({hdrl, strl("vids", compression, 320)});
    if (twoVideo) hdrl = Cat({hdrl, strl("vids", second, 160)});
    Bytes out = Text("RIFF");
    PutLe(out, 0x7fffffff, 4);  // as if the file went on
    return Cat({out, Text("AVI "), chunk("LIST", hdrl), chunk("JUNK", Bytes(5, 0))});
}

// The first character goes into the lowest byte, so PutLe writes the code out in reading order.
// Going through uint8_t keeps a character above 0x7f from spreading its sign over the upper bytes.
uint32_t Fourcc(const char* s) { return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24; }

// The second video stream has another coding and width than the first, so reading the same one
// twice would show. Compression 0 is a real value, uncompressed RGB, and not a sign that nothing
// was found.
TEST(AviDeclaration, EveryVideoStreamsCompression) {
    for (bool audioFirst : {false, true}) {
        for (uint32_t coding : {Fourcc("cvid"), Fourcc("CRAM"), Fourcc("MJPG"), uint32_t(0)}) {
            const Bytes avi = Avi(coding, audioFirst, Fourcc("H264"), true);
            const FileDeclaration f = ReadFileDeclaration(avi.data(), avi.size());
            EXPECT_EQ(ContainerKind::Avi, f.Container);
            ASSERT_EQ(2u, f.Video.size()) << audioFirst;
            EXPECT_EQ(coding, f.Video[0].AviCompression);
            EXPECT_EQ(320u, f.Video[0].Width);
            EXPECT_EQ(240u, f.Video[0].Height);  // a top-down height counts by its size
            EXPECT_EQ("H264", f.Video[1].Coding);
            EXPECT_EQ(160u, f.Video[1].Width);
        }
    }
    const Bytes rgb = Avi(0, false);
    EXPECT_EQ("BI_RGB", ReadFileDeclaration(rgb.data(), rgb.size()).Video.at(0).Coding);
}

TEST(AviDeclaration, NeverReadsPastTheBytesItHas) {
    const Bytes avi = Avi(Fourcc("cvid"), true);
    // The JUNK chunk takes 14 bytes: an 8-byte header, 5 of data and 1 of padding.
    const size_t hdrlEnd = avi.size() - 14;  // the JUNK chunk after it is not needed
    for (size_t size = 0; size < avi.size(); ++size) {
        const Bytes cut(avi.begin(), avi.begin() + long(size));
        const FileDeclaration f = ReadFileDeclaration(cut.empty() ? nullptr : cut.data(), cut.size());
        EXPECT_EQ(size >= hdrlEnd, f.Understood) << size;
    }
    // Not an AVI: a WAVE file's RIFF; a list size that points far past the end.
    Bytes wave = avi;
    // Bytes 8 to 11 hold the form type of a RIFF file, after "RIFF" and its size.
    std::memcpy(&wave[8], "WAVE", 4);
    EXPECT_EQ(ContainerKind::Unknown, ReadFileDeclaration(wave.data(), wave.size()).Container);
    Bytes huge = avi;
    // Bytes 16 to 19 are the size of the hdrl list. Stored lowest byte first, these make
    // 0x7fffffff.
    huge[16] = huge[17] = huge[18] = 0xff;
    huge[19] = 0x7f;
    EXPECT_FALSE(ReadFileDeclaration(huge.data(), huge.size()).Understood);
    // A strl inside the hdrl that claims more than it.
    Bytes lying = avi;
    const size_t strl = 12 + 8 + 4 + 8 + 56;  // RIFF, LIST hdrl, avih
    // strl + 4 is the low byte of that list's size and strl + 5 the next one. Setting it to 0x10
    // adds 4096 to a size under 256, which takes the list past the hdrl around it.
    lying[strl + 5] = 0x10;
    EXPECT_FALSE(ReadFileDeclaration(lying.data(), lying.size()).Understood);
}

// Spellings differ by container: an AVI FOURCC, an MP4 sample entry and a Matroska codec id can
// all mean Motion JPEG. An unknown coding gets a null name and an unknown family, so callers must
// check the name before they print it.
TEST(CodingFacts, NamesJpegAndDecodedFamily) {
    const struct {
        const char* coding;
        uint32_t avi;
        const char* name;
        bool jpeg;
        DecodedFamily family;
    } cases[] = {
        {"cvid", Fourcc("cvid"), "Cinepak", false, DecodedFamily::Rgb},
        {"CRAM", Fourcc("CRAM"), "Microsoft Video 1", false, DecodedFamily::Rgb},
        {"msvc", Fourcc("msvc"), "Microsoft Video 1", false, DecodedFamily::Rgb},
        {"BI_RGB", 0, "uncompressed RGB", false, DecodedFamily::Rgb},
        {"BI_RLE8", 1, "RLE", false, DecodedFamily::Rgb},
        {"H264", Fourcc("H264"), "H.264", false, DecodedFamily::Yuv},
        {"MJPG", Fourcc("MJPG"), "Motion JPEG", true, DecodedFamily::Yuv},
        {"mjpg", Fourcc("mjpg"), "Motion JPEG", true, DecodedFamily::Yuv},
        {"mjpa", 0, "Motion JPEG", true, DecodedFamily::Yuv},
        {"V_MJPEG", 0, "Motion JPEG", true, DecodedFamily::Yuv},
        {"AVdh", 0, "DNxHR", false, DecodedFamily::Yuv},
        {"dvh1", 0, "Dolby Vision (H.265)", false, DecodedFamily::Yuv},
        {"mjp2", 0, "Motion JPEG 2000", false, DecodedFamily::Yuv},  // not JFIF: no JPEG rule
        {"QQQQ", Fourcc("QQQQ"), nullptr, false, DecodedFamily::Unknown},
    };
    for (const auto& c : cases) {
        VideoDeclaration v;
        v.Coding = c.coding;
        v.AviCompression = c.avi;
        const CodingFacts facts = CodingFactsOf(v);
        EXPECT_EQ(c.name != nullptr, facts.Name != nullptr) << c.coding;
        if (c.name && facts.Name) {
            EXPECT_STREQ(c.name, facts.Name);
        }
        EXPECT_EQ(c.jpeg, facts.Jpeg) << c.coding;
        EXPECT_EQ(c.family, facts.Family) << c.coding;
    }
    // A Matroska VFW track goes by the FOURCC of its BITMAPINFOHEADER.
    VideoDeclaration vfw;
    vfw.Coding = "V_MS/VFW/FOURCC";
    vfw.AviCompression = Fourcc("cvid");
    // The table rows above leave this flag at its default. It is set here because the codec id
    // alone only says that a FOURCC is to be found elsewhere.
    vfw.HasAviCompression = true;
    EXPECT_EQ(DecodedFamily::Rgb, CodingFactsOf(vfw).Family);
}

// No bytes, a single byte, plain text, and 300 bytes of 0xff: short input and input with no known
// signature must both end in an empty declaration. The name in the text plays no part, since the
// reader is given only bytes.
TEST(FileDeclaration, UnknownBytesStateNothing) {
    for (const Bytes& b : {Bytes(), Bytes{0}, Text("hello, this is text renamed .mp4"), Bytes(300, 0xff)}) {
        const FileDeclaration f = ReadFileDeclaration(b.empty() ? nullptr : b.data(), b.size());
        EXPECT_FALSE(f.Understood);
        EXPECT_TRUE(f.Video.empty());
    }
}

// ---- files ffmpeg made ----

Bytes Fixture(const char* name) {
    // The directory is set by the build. A file that can't be opened gives empty Bytes and no
    // error of its own, so it is for the test to notice.
    const std::string path = std::string(FK_FIXTURES_DIR) + "/" + name;
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}

// Compares the whole sentence shown for a stream, so a change in the wording of
// DescribeVideoStream has to be made here as well.
TEST(FfmpegFiles, StreamsListedAsTheyAreDeclared) {
    const struct {
        const char* file;
        const char* line;
    } cases[] = {
        {"h264_709_turned.mp4", "H.264 (avc1) 64x48, matrix BT.709 (H.264 VUI), limited range (H.264 VUI), transfer SDR "
                                "(H.273 code 1) (H.264 VUI), shown turned 270 degrees clockwise"},
        {"mjpeg.avi", "Motion JPEG (MJPG) 64x48, untagged"},
        {"cut.mp4", "H.264 (avc1) 64x48, untagged, edit starts at 0.020 s"},
        {"hevc_hlg.mp4", "H.265 (hev1) 64x48, matrix BT.2020 (H.265 VUI), limited range (H.265 VUI), transfer HLG "
                         "(H.265 VUI)"},
    };
    for (const auto& c : cases) {
        const Bytes file = Fixture(c.file);
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        // Stops before Video[0] is touched when nothing was read, which is also what a missing
        // fixture looks like.
        ASSERT_FALSE(f.Video.empty()) << c.file;
        EXPECT_EQ(c.line, DescribeVideoStream(f.Video[0])) << c.file;
    }
}

TEST(FfmpegFiles, WhatFfprobeSays) {
    const struct {
        const char* file;
        ContainerKind container;
        size_t streams;
        const char* coding;
        uint8_t matrix;
        const char* matrixFrom;
        DeclaredRange range;
        uint8_t transfer;
        int rotation;
        int64_t editStart;  // -1: none
        // Also -1 for none. In cut.mp4 the edit starts at 200000 (20 ms) and the first frame shown
        // is at 400000 (40 ms), which is one frame at 25 per second.
        int64_t firstShown;
    } cases[] = {
        // ffmpeg's rotate=90 turns the picture a quarter counter-clockwise (its autorotated frame
        // has the top row on the left).
        {"h264_709_turned.mp4", ContainerKind::Mp4, 1, "avc1", kMatrixBT709, "H.264 VUI", DeclaredRange::Limited,
         1, 270, 0, 0},
        {"h264_full.mkv", ContainerKind::Matroska, 1, "V_MPEG4/ISO/AVC", kCodeUnspecified, nullptr,
         DeclaredRange::Full, kCodeUnspecified, 0, -1, -1},
        {"mjpeg.mov", ContainerKind::Mp4, 1, "jpeg", kCodeUnspecified, nullptr, DeclaredRange::Unstated,
         kCodeUnspecified, 0, 0, 0},
        {"mjpeg.avi", ContainerKind::Avi, 1, "MJPG", kCodeUnspecified, nullptr, DeclaredRange::Unstated,
         kCodeUnspecified, 0, -1, -1},
        {"mpeg2_709.mpg", ContainerKind::MpegPs, 1, "mpeg2video", kMatrixBT709, "MPEG-2 sequence display extension",
         DeclaredRange::Unstated, 1, 0, -1, -1},
        {"hevc_hlg.mp4", ContainerKind::Mp4, 1, "hev1", kMatrixBT2020Ncl, "H.265 VUI", DeclaredRange::Limited,
         kTransferHLG, 0, 0, 0},
        {"cut.mp4", ContainerKind::Mp4, 1, "avc1", kCodeUnspecified, nullptr, DeclaredRange::Unstated,
         kCodeUnspecified, 0, 200000, 400000},  // half a frame into the first frame: the next is shown first
        {"two_streams.mkv", ContainerKind::Matroska, 2, "V_MPEG4/ISO/AVC", kCodeUnspecified, nullptr,
         DeclaredRange::Unstated, kCodeUnspecified, 0, -1, -1},
        // H.264 in AVI: the SPS in the first frame, and (global headers) after strf's BITMAPINFOHEADER.
        {"h264_709.avi", ContainerKind::Avi, 1, "H264", kMatrixBT709, "H.264 VUI", DeclaredRange::Limited, 1, 0, -1,
         -1},
        {"h264_709_audio_first.avi", ContainerKind::Avi, 1, "H264", kMatrixBT709, "H.264 VUI", DeclaredRange::Limited, 1,
         0, -1, -1},
        {"h264_601_full_strf.avi", ContainerKind::Avi, 1, "H264", kMatrixBT470BG, "H.264 VUI", DeclaredRange::Full, 5, 0,
         -1, -1},
        {"h264_601_tracks_last.mkv", ContainerKind::Matroska, 1, "V_MPEG4/ISO/AVC", kMatrixSmpte170M, "H.264 VUI",
         DeclaredRange::Limited, 6, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = Fixture(c.file);
        // A missing fixture fails here under its own name, instead of as a string of wrong values
        // further down.
        ASSERT_FALSE(file.empty());
        const FileDeclaration f = ReadFileDeclaration(file.data(), file.size());
        EXPECT_EQ(c.container, f.Container);
        ASSERT_TRUE(f.Understood);
        ASSERT_EQ(c.streams, f.Video.size());
        const VideoDeclaration& v = f.Video[0];
        EXPECT_EQ(c.coding, v.Coding);
        EXPECT_EQ(64u, v.Width);
        EXPECT_EQ(48u, v.Height);
        EXPECT_EQ(c.matrix, v.Colour.Matrix);
        EXPECT_EQ(c.matrixFrom != nullptr, v.Colour.MatrixFrom != nullptr);
        if (c.matrixFrom && v.Colour.MatrixFrom) {
            EXPECT_STREQ(c.matrixFrom, v.Colour.MatrixFrom);
        }
        EXPECT_EQ(c.range, v.Colour.Range);
        EXPECT_EQ(c.transfer, v.Colour.Transfer);
        EXPECT_EQ(c.rotation, v.Rotation);
        EXPECT_EQ(c.editStart >= 0, v.HasEditStart);
        if (c.editStart >= 0) {
            EXPECT_EQ(c.editStart, v.EditStart);
        }
        EXPECT_EQ(c.firstShown >= 0, v.HasFirstShown);
        if (c.firstShown >= 0) {
            EXPECT_EQ(c.firstShown, v.FirstShown);
        }
        // The second stream is 32x24 where the first is 64x48, so the order of the two can be told
        // from the size.
        if (c.streams == 2) {
            EXPECT_EQ(32u, f.Video[1].Width);
            EXPECT_EQ(24u, f.Video[1].Height);
        }
        // Every cut of a real file: never a fault, and whatever is told is what the whole says.
        for (size_t size = 0; size < file.size(); size += 7) {
            const FileDeclaration cut = ReadFileDeclaration(file.data(), size);
            // A short cut may be refused or may list nothing. If it lists a stream, the width must
            // be the one that the whole file gives.
            if (cut.Understood && !cut.Video.empty()) {
                EXPECT_EQ(v.Width, cut.Video[0].Width) << size;
            }
        }
    }
}

// The first frame of ffmpeg's H.264 AVI, broken in the ways a file can be: the headers still
// stand, and the stream is untagged. Each is read from a buffer of exactly its size.
TEST(FfmpegFiles, AviFirstFrameBrokenIsUntagged) {
    const Bytes file = Fixture("h264_709.avi");
    const uint8_t movi[] = {'m', 'o', 'v', 'i'}, frameId[] = {'0', '0', 'd', 'c'};
    const size_t moviAt = size_t(std::search(file.begin(), file.end(), movi, movi + 4) - file.begin());
    ASSERT_LT(moviAt, file.size());
    // Searched for from movi on, so the same four bytes in the headers before it can't be taken
    // for the frame.
    const size_t chunk = size_t(std::search(file.begin() + long(moviAt), file.end(), frameId, frameId + 4) - file.begin());
    ASSERT_LT(chunk + 8, file.size());
    // The chunk size is stored lowest byte first. Three bytes are put together here, which is
    // enough for a frame below 16 MB.
    const size_t chunkSize = size_t(file[chunk + 4]) | size_t(file[chunk + 5]) << 8 | size_t(file[chunk + 6]) << 16;
    const size_t chunkEnd = chunk + 8 + chunkSize;
    // Eight bytes of chunk header and a four-byte start code. The assertion after it checks that
    // an SPS header byte is really there, since the cases below write at places counted from it.
    const size_t sps = chunk + 8 + 4;  // after the start code
    ASSERT_EQ(0x67, file[sps]);
    // Copies the bytes into an allocation of just their number, or of one for no bytes, and reads
    // from that. A vector might have spare room behind its end in which an overrun would go
    // unseen.
    auto read = [](const Bytes& bytes) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        return ReadFileDeclaration(bytes.empty() ? nullptr : exact.get(), bytes.size());
    };
    // Cut short anywhere in movi: tagged only once the whole first frame is there.
    for (size_t size = moviAt; size <= file.size(); ++size) {
        const FileDeclaration f = read(Bytes(file.begin(), file.begin() + long(size)));
        // The headers lie before movi, so the stream is understood at every length tried here.
        // Only the colour depends on the first frame.
        ASSERT_TRUE(f.Understood) << size;
        EXPECT_EQ(size >= chunkEnd, f.Video.at(0).Colour.Tagged()) << size;
    }
    // Returns a copy of the file with the bytes overwritten at the given place. The length and all
    // other offsets stay as they were, so each case breaks just one thing.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = file;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    // A movi size of 12 covers the word movi and one chunk header, leaving no room for the frame's
    // data. A frame length of 4 leaves just the start code. Changing the id to 01dc gives the
    // frame to stream 1, which isn't the video stream.
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"the frame's length past the file's end", with(chunk + 4, {0xf0, 0xff, 0xff, 0x7f})},
        {"the SPS cut short by a start code", with(sps + 6, {0, 0, 1})},
        {"a frame of a start code alone", with(chunk + 4, {4, 0, 0, 0})},
        {"the frame is another stream's", with(chunk, {'0', '1'})},
        {"movi claims less than its first frame", with(moviAt - 4, {12, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        const FileDeclaration f = read(c.file);
        ASSERT_TRUE(f.Understood) << c.what;
        // The coding and size come from the headers and must survive the damage; only the colour
        // may be lost.
        EXPECT_EQ("H.264 (H264) 64x48, untagged", DescribeVideoStream(f.Video.at(0))) << c.what;
    }
}

}  // namespace
