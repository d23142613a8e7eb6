#include "StillCheck.h"

#include <cstdint>
#include <cstring>

#include "BitmapLayout.h"
#include "CapturePlan.h"
#include "Console.h"
#include "MediaTypeRules.h"

namespace {

struct FileHandle {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    ~FileHandle() {
        if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
    }
};

std::wstring Bytes(uint64_t count) { return std::to_wstring(count) + L" bytes"; }

}  // namespace

bool ExpectStillOf(const AM_MEDIA_TYPE& connection, ExpectedStill* expected) {
    const MediaTypeDecision decision =
        ClassifyMediaType(Guid16Of(connection.majortype), Guid16Of(connection.subtype), Guid16Of(connection.formattype),
                          connection.pbFormat, connection.cbFormat);
    if (decision.Verdict != MediaTypeVerdict::Accepted) return false;
    // A whole frame: the plan then depends on the format alone.
    const CapturePlan plan = PlanCapture(decision.Kind, decision.Geometry, INT32_MAX);
    if (plan.Source == CaptureSource::NotAFrame) return false;
    if (!FillBitmapHeaders(expected->Headers, plan.Width, plan.Height, plan.BitCount, plan.ImageSize)) return false;
    expected->FileBytes = uint64_t(kBitmapHeadersBytes) + plan.ImageSize;
    return true;
}

std::wstring CheckStill(const std::wstring& path, const std::vector<ExpectedStill>& stills) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? L"missing"
                   : L"missing (" + DescribeHresult(HRESULT_FROM_WIN32(error)) + L")";
    }
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return L"a folder of that name is in the way";
    const uint64_t size = (uint64_t(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    if (size == 0) return L"empty";
    // The size picks the types it can be; the headers must then be one of theirs.
    const ExpectedStill* sized = nullptr;
    for (const ExpectedStill& still : stills)
        if (still.FileBytes == size && !sized) sized = &still;
    const ExpectedStill& expected = sized ? *sized : stills.front();
    if (size < expected.FileBytes) return L"cut short: " + std::to_wstring(size) + L" of " + Bytes(expected.FileBytes);
    if (size > expected.FileBytes) return L"too long: " + Bytes(size) + L" where its header states " + Bytes(expected.FileBytes);

    FileHandle file;
    file.Handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file.Handle == INVALID_HANDLE_VALUE) return L"cannot be read back";
    uint8_t headers[kBitmapHeadersBytes];
    DWORD read = 0;
    if (!ReadFile(file.Handle, headers, sizeof headers, &read, nullptr) || read != sizeof headers)
        return L"cannot be read back";
    for (const ExpectedStill& still : stills)
        if (still.FileBytes == size && std::memcmp(headers, still.Headers, sizeof headers) == 0) return std::wstring();
    return L"its headers are not those of the connection's format";
}
