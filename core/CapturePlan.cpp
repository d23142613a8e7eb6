#include "CapturePlan.h"

#include "BitmapLayout.h"

namespace {

// Fits in a file together with the headers: bfSize is 32 bits.
bool FitsWithHeaders(uint32_t imageSize) {
    return imageSize <= UINT32_MAX - kBitmapHeadersBytes;
}

CapturePlan PlanYuy2(const SnapFrameGeometry& geometry, uint32_t dataLength) {
    CapturePlan plan;
    uint32_t sourceBytes = 0;
    uint32_t imageSize = 0;
    if (!Yuy2SourceSize(geometry.Width, geometry.Height, &sourceBytes) || sourceBytes > dataLength) return plan;
    // sourceBytes <= dataLength < 2^31 bounds the row count well inside int32_t.
    const int32_t rows = static_cast<int32_t>(BitmapRowCount(geometry.Height));
    if (!BitmapImageSize(24, geometry.Width, rows, &imageSize) || !FitsWithHeaders(imageSize)) return plan;

    plan.Source = CaptureSource::ConvertYUY2;
    plan.SourceBytes = sourceBytes;
    plan.BitCount = 24;
    plan.Width = geometry.Width;
    plan.Height = rows;
    plan.Rows = rows;
    plan.ImageSize = imageSize;
    return plan;
}

CapturePlan PlanRgb(const SnapFrameGeometry& geometry, uint32_t dataLength) {
    CapturePlan plan;
    const int32_t bitCount = static_cast<int32_t>(geometry.BitCount);
    uint32_t imageSize = 0;
    uint32_t rows = 0;
    if (BytesPerPixel(bitCount) != 0) {
        if (!BitmapImageSize(bitCount, geometry.Width, geometry.Height, &imageSize) || !FitsWithHeaders(imageSize) ||
            imageSize > dataLength)
            return plan;
        // A non-empty image of at most dataLength < 2^31 bytes has fewer than 2^31 rows.
        rows = BitmapRowCount(geometry.Height);
    }

    plan.Source = CaptureSource::SampleRows;
    plan.SourceBytes = imageSize;
    plan.BitCount = bitCount;
    plan.Width = geometry.Width;
    plan.Height = geometry.Height;
    plan.Rows = static_cast<int32_t>(rows);
    plan.ImageSize = imageSize;
    return plan;
}

}  // namespace

CapturePlan PlanCapture(SnapFormatKind kind, const SnapFrameGeometry& geometry, int32_t actualDataLength) {
    if (geometry.Width <= 0 || geometry.Height == 0 || actualDataLength <= 0) return CapturePlan{};
    const uint32_t dataLength = static_cast<uint32_t>(actualDataLength);
    switch (kind) {
    case kSnapFormatYUY2:
        return PlanYuy2(geometry, dataLength);
    case kSnapFormatRGB24:
    case kSnapFormatRGB555:
        return PlanRgb(geometry, dataLength);
    default:
        // The planar 4:2:0 kind is never recorded and has no converter.
        return CapturePlan{};
    }
}
