// What one sample may become: the pure decision behind the pin's Receive.
#pragma once

#include <cstdint>

#include "SnapTypes.h"

enum class CaptureSource {
    NotAFrame,    // nothing is written and the still stays pending
    ConvertYUY2,  // convert SourceBytes of the sample into a frame buffer of ImageSize bytes
    SampleRows,   // write ImageSize bytes straight from the sample
};

struct CapturePlan {
    CaptureSource Source = CaptureSource::NotAFrame;
    uint32_t SourceBytes = 0;  // bytes read from the sample (never more than its data length)
    int32_t BitCount = 0;      // written to biBitCount
    int32_t Width = 0;         // written to biWidth
    int32_t Height = 0;        // written to biHeight (rows for a YUY2 frame, the stated height for RGB)
    int32_t Rows = 0;          // |height|: rows converted or written (0 when the bit count has no pixel data)
    uint32_t ImageSize = 0;    // pixel bytes written after the headers (biSizeImage)
};

// kind and geometry as recorded at connection; actualDataLength as the sample reports it.
// A frame never needs more than actualDataLength bytes of the sample, and every size it names
// fits in 32 bits together with the 54 header bytes. YUY2 is always written bottom-up with +Rows;
// an RGB frame keeps its stated height, so a negative one stays a top-down bitmap. An RGB bit
// count other than 15, 16 or 24 gives the headers alone (ImageSize 0), and still counts as a frame.
CapturePlan PlanCapture(SnapFormatKind kind, const SnapFrameGeometry& geometry, int32_t actualDataLength);
