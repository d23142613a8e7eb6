// The colour description of an H.264 or H.265 sequence parameter set's VUI (H.264 7.3.2.1.1 and
// E.1.1; H.265 7.3.2.2.1 and E.2.1): the syntax before it is walked only to find where it starts.
// Also the first SPS of a byte stream of NAL units after start codes (H.264 Annex B), as an AVI
// carries them in its first frame.
#include <vector>

#include "BoundedReader.h"
#include "FileDeclaration.h"

namespace {

// The RBSP of a NAL unit: its payload with each 0x03 that follows two zero bytes taken out.
std::vector<uint8_t> Unescape(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// aspect_ratio_info, overscan_info and video_signal_type, the same in both codings.
bool ReadVuiColour(BitReader& bits, const char* from, ColourTags* tags) {
    if (bits.Bit()) {                       // aspect_ratio_info_present_flag
        if (bits.Bits(8) == 255) bits.SkipBits(32);  // Extended_SAR: sar_width, sar_height
    }
    if (bits.Bit()) bits.SkipBits(1);       // overscan_info_present_flag, overscan_appropriate_flag
    if (!bits.Bit()) return bits.Ok();      // video_signal_type_present_flag
    bits.SkipBits(3);                       // video_format
    const bool full = bits.Bit() != 0;
    const bool described = bits.Bit() != 0;
    uint32_t primaries = kCodeUnspecified, transfer = kCodeUnspecified, matrix = kCodeUnspecified;
    if (described) {
        primaries = bits.Bits(8);
        transfer = bits.Bits(8);
        matrix = bits.Bits(8);
    }
    if (!bits.Ok()) return false;
    tags->Range = full ? DeclaredRange::Full : DeclaredRange::Limited;
    tags->RangeFrom = from;
    if (matrix != kCodeUnspecified) {
        tags->Matrix = static_cast<uint8_t>(matrix);
        tags->MatrixFrom = from;
    }
    if (transfer != kCodeUnspecified) {
        tags->Transfer = static_cast<uint8_t>(transfer);
        tags->TransferFrom = from;
    }
    if (primaries != kCodeUnspecified) tags->Primaries = static_cast<uint8_t>(primaries);
    return true;
}

void SkipH264ScalingList(BitReader& bits, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size && bits.Ok(); ++j) {
        // delta_scale is -128..127 in a valid stream; any se(v) must not overflow the sum.
        if (next != 0) next = ((last + bits.Se()) % 256 + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool HighProfile(uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool ReadH264SpsColour(const uint8_t* nal, size_t size, ColourTags* tags) {
    if (!nal || size < 4 || (nal[0] & 0x1f) != 7) return false;
    const std::vector<uint8_t> rbsp = Unescape(nal + 1, size - 1);
    BitReader bits(rbsp.data(), rbsp.size());
    const uint32_t profile = bits.Bits(8);
    bits.SkipBits(16);  // constraint flags, level_idc
    bits.Ue();          // seq_parameter_set_id
    if (HighProfile(profile)) {
        const uint32_t chroma = bits.Ue();
        if (chroma == 3) bits.SkipBits(1);  // separate_colour_plane_flag
        bits.Ue();                          // bit_depth_luma_minus8
        bits.Ue();                          // bit_depth_chroma_minus8
        bits.SkipBits(1);                   // qpprime_y_zero_transform_bypass_flag
        if (bits.Bit()) {                   // seq_scaling_matrix_present_flag
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists && bits.Ok(); ++i)
                if (bits.Bit()) SkipH264ScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.SkipBits(1);  // delta_pic_order_always_zero_flag
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && bits.Ok(); ++i) bits.Se();
    }
    bits.Ue();          // max_num_ref_frames
    bits.SkipBits(1);   // gaps_in_frame_num_value_allowed_flag
    bits.Ue();          // pic_width_in_mbs_minus1
    bits.Ue();          // pic_height_in_map_units_minus1
    if (!bits.Bit()) bits.SkipBits(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
    bits.SkipBits(1);   // direct_8x8_inference_flag
    if (bits.Bit())     // frame_cropping_flag
        for (int i = 0; i < 4; ++i) bits.Ue();
    if (!bits.Ok()) return false;
    ColourTags read = *tags;
    if (bits.Bit() && !ReadVuiColour(bits, "H.264 VUI", &read)) return false;
    if (!bits.Ok()) return false;
    *tags = read;
    return true;
}

namespace {

void SkipProfileTierLevel(BitReader& bits, uint32_t maxSubLayersMinus1) {
    bits.SkipBits(96);  // general profile, tier, flags and level
    bool profile[8] = {}, level[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = bits.Bit() != 0;
        level[i] = bits.Bit() != 0;
    }
    if (maxSubLayersMinus1 > 0)
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) bits.SkipBits(2);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profile[i]) bits.SkipBits(88);
        if (level[i]) bits.SkipBits(8);
    }
}

void SkipH265ScalingListData(BitReader& bits) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        for (int matrixId = 0; matrixId < 6 && bits.Ok(); matrixId += sizeId == 3 ? 3 : 1) {
            if (!bits.Bit()) {
                bits.Ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            const int coefficients = sizeId == 0 ? 16 : 64;
            if (sizeId > 1) bits.Se();  // scaling_list_dc_coef_minus8
            for (int i = 0; i < coefficients && bits.Ok(); ++i) bits.Se();
        }
    }
}

// st_ref_pic_set(index) of the SPS; deltaPocs holds each earlier set's NumDeltaPocs.
bool SkipShortTermRefPicSet(BitReader& bits, uint32_t index, std::vector<uint32_t>* deltaPocs) {
    uint32_t count = 0;
    if (index != 0 && bits.Bit()) {  // inter_ref_pic_set_prediction_flag
        bits.SkipBits(1);            // delta_rps_sign
        bits.Ue();                   // abs_delta_rps_minus1
        const uint32_t reference = (*deltaPocs)[index - 1];
        for (uint32_t j = 0; j <= reference && bits.Ok(); ++j) {
            const bool used = bits.Bit() != 0;
            const bool useDelta = used ? true : bits.Bit() != 0;
            if (used || useDelta) ++count;
        }
    } else {
        const uint32_t negative = bits.Ue();
        const uint32_t positive = bits.Ue();
        if (negative > 16 || positive > 16) return false;
        for (uint32_t j = 0; j < negative + positive && bits.Ok(); ++j) {
            bits.Ue();         // delta_poc_sN_minus1
            bits.SkipBits(1);  // used_by_curr_pic_sN_flag
        }
        count = negative + positive;
    }
    if (count > 32) return false;
    deltaPocs->push_back(count);
    return bits.Ok();
}

}  // namespace

bool ReadH265SpsColour(const uint8_t* nal, size_t size, ColourTags* tags) {
    if (!nal || size < 4 || ((nal[0] >> 1) & 0x3f) != 33) return false;
    const std::vector<uint8_t> rbsp = Unescape(nal + 2, size - 2);
    BitReader bits(rbsp.data(), rbsp.size());
    bits.SkipBits(4);  // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = bits.Bits(3);
    if (maxSubLayersMinus1 > 6) return false;
    bits.SkipBits(1);  // sps_temporal_id_nesting_flag
    SkipProfileTierLevel(bits, maxSubLayersMinus1);
    bits.Ue();  // sps_seq_parameter_set_id
    if (bits.Ue() == 3) bits.SkipBits(1);  // chroma_format_idc, separate_colour_plane_flag
    bits.Ue();  // pic_width_in_luma_samples
    bits.Ue();  // pic_height_in_luma_samples
    if (bits.Bit())  // conformance_window_flag
        for (int i = 0; i < 4; ++i) bits.Ue();
    bits.Ue();  // bit_depth_luma_minus8
    bits.Ue();  // bit_depth_chroma_minus8
    const uint32_t pocLsbBits = bits.Ue() + 4;
    if (pocLsbBits > 16) return false;
    const bool orderingForEach = bits.Bit() != 0;
    for (uint32_t i = orderingForEach ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        bits.Ue();
        bits.Ue();
        bits.Ue();
    }
    for (int i = 0; i < 6; ++i) bits.Ue();  // block sizes, transform hierarchy depths
    if (bits.Bit() && bits.Bit()) SkipH265ScalingListData(bits);  // scaling_list_enabled, data present
    bits.SkipBits(2);  // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (bits.Bit()) {  // pcm_enabled_flag
        bits.SkipBits(8);
        bits.Ue();
        bits.Ue();
        bits.SkipBits(1);
    }
    const uint32_t sets = bits.Ue();
    if (sets > 64) return false;
    std::vector<uint32_t> deltaPocs;
    for (uint32_t i = 0; i < sets; ++i)
        if (!SkipShortTermRefPicSet(bits, i, &deltaPocs)) return false;
    if (bits.Bit()) {  // long_term_ref_pics_present_flag
        const uint32_t longTerm = bits.Ue();
        if (longTerm > 32) return false;
        for (uint32_t i = 0; i < longTerm && bits.Ok(); ++i) bits.SkipBits(pocLsbBits + 1);
    }
    bits.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (!bits.Ok()) return false;
    ColourTags read = *tags;
    if (bits.Bit() && !ReadVuiColour(bits, "H.265 VUI", &read)) return false;
    if (!bits.Ok()) return false;
    *tags = read;
    return true;
}

bool ReadAnnexBSpsColour(const uint8_t* data, size_t size, bool h265, ColourTags* tags) {
    if (!data) return false;
    // The next three bytes 00 00 01 at or after from; size when there are none.
    auto startCode = [&](size_t from) {
        for (size_t k = from; k + 3 <= size; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        return size;
    };
    for (size_t at = startCode(0); at < size;) {
        const size_t nal = at + 3;
        // A unit ends where the next start code (or a zero byte before one) begins: within a
        // unit, emulation prevention keeps 00 00 from being followed by 00, 01 or 02.
        size_t end = nal;
        while (end + 3 <= size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 2)) ++end;
        if (end + 3 > size) end = size;
        if (end > nal) {
            const unsigned type = h265 ? (data[nal] >> 1) & 0x3f : data[nal] & 0x1f;
            if (type == (h265 ? 33u : 7u))
                return h265 ? ReadH265SpsColour(data + nal, end - nal, tags)
                            : ReadH264SpsColour(data + nal, end - nal, tags);
            // A picture's slice: its parameter sets would have come before it.
            if (h265 ? type < 32 : type >= 1 && type <= 5) return false;
        }
        at = startCode(end);
    }
    return false;
}
