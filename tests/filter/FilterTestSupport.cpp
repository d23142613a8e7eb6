/*
 * Drives the sink filter from a test and checks the stills it leaves on disk. SinkObject creates
 * the sink, holds its interfaces and sets a media type directly on its pin; TestSample then stands
 * for a delivered frame, with answers and callbacks chosen by the test. The type and frame
 * builders supply matching input, and ExpectYuy2Still reads a still back and compares it with the
 * same frame put through the converter. ScratchFolder changes the current directory, which the
 * whole process shares, so nested ones must end in reverse order.
 */
#include "FilterTestSupport.h"
#include "BitmapLayout.h"
#include "ConvertYUY2ToRGB24.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <dvdmedia.h>
#include <dxva.h>

ComApartment::ComApartment() { EXPECT_TRUE(SUCCEEDED(hr)); }

// Uses EXPECT because gtest's ASSERT macros cannot return from a constructor. After a failure the
// members not yet reached stay null, which the destructor allows for.
SinkObject::SinkObject() {
    HRESULT hr = S_OK;
    object = CreateSnapshotSink(nullptr, &hr);
    EXPECT_EQ(S_OK, hr);
    if (object == nullptr) return;
    // A CUnknown starts with a count of zero. Without this reference, releasing the last interface
    // would delete the sink while object still points at it.
    object->NonDelegatingAddRef();
    sink = static_cast<CSnapshotSink*>(object);
    EXPECT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_ISnapshotControl, reinterpret_cast<void**>(&control)));
    EXPECT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink)));
    EXPECT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_ISnapshotColourSpace, reinterpret_cast<void**>(&colour)));
    if (filter != nullptr) {
        EXPECT_EQ(S_OK, filter->FindPin(L"Input", &ipin));
    }
    // FindPin's reference belongs to ipin; pin is the same object under its class, and is not
    // released separately.
    if (ipin != nullptr) pin = static_cast<CSnapshotInputPin*>(ipin);
}

SinkObject::~SinkObject() {
    if (ipin) ipin->Release();
    if (fileSink) fileSink->Release();
    if (colour) colour->Release();
    if (control) control->Release();
    if (filter) filter->Release();
    if (object) object->NonDelegatingRelease();
}

HRESULT SinkObject::SetName(const std::string& name) {
    return fileSink->SetFileName(Widen(name).c_str(), nullptr);
}

// The odd starting value shows up in the result if the call fails to store a count, where 0 would
// look like a real answer.
LONG SinkObject::Pending() {
    LONG pending = -12345;
    EXPECT_EQ(S_OK, control->GetPendingSnaps(&pending));
    return pending;
}

// A failed ASSERT leaves only this function, so the test itself runs on after a refused type.
void SinkObject::Connect(const CMediaType& type) {
    ASSERT_EQ(S_OK, pin->CheckMediaType(&type));
    ASSERT_EQ(S_OK, pin->SetMediaType(&type));
}

TestSample::TestSample(std::vector<BYTE> bytes, REFERENCE_TIME start) : data(std::move(bytes)), startTime(start) {}

// Takes no reference, since the sample lives as long as its scope. IMediaSample2 is refused, so a
// receiver has to fall back on the IMediaSample methods scripted here.
STDMETHODIMP TestSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The callback runs first, so it can still change data, givesPointer or pointerResult for this
// very call. Pointer and result are independent: a test can return S_OK and leave the caller's
// pointer untouched.
STDMETHODIMP TestSample::GetPointer(BYTE** buffer) {
    ++pointerCalls;
    if (onPointer) onPointer();
    if (givesPointer) *buffer = data.empty() ? nullptr : data.data();
    return pointerResult;
}

STDMETHODIMP TestSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    ++timeCalls;
    if (!hasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = startTime;
    *end = startTime + 1;
    return S_OK;
}

STDMETHODIMP_(LONG) TestSample::GetActualDataLength() {
    ++lengthCalls;
    if (onLength) onLength();
    // A scripted 0 is reported as a real length; only negative values select the size of data.
    return actualLength >= 0 ? actualLength : static_cast<LONG>(data.size());
}

STDMETHODIMP TestSample::GetMediaType(AM_MEDIA_TYPE** type) {
    ++typeCalls;
    *type = nullptr;
    if (attachedType == nullptr) return S_FALSE;
    *type = CreateMediaType(attachedType);
    // The caller owns this copy and frees it with DeleteMediaType; attachedType remains the
    // test's.
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

void ExpectYuy2Still(const std::string& path, const std::vector<BYTE>& frame, int width, int height,
                     Yuy2Matrix matrix, Yuy2Range range) {
    const std::vector<BYTE> file = ReadFileBytes(path);
    uint32_t imageBytes = 0;
    ASSERT_TRUE(BitmapImageSize(24, width, height, &imageBytes));
    // 54 is the 14-byte file header plus the 40-byte info header, whose width and height lie at
    // offsets 18 and 22. A missing file reads as empty and stops here, before begin() + 54 could
    // pass the end.
    ASSERT_EQ(54u + imageBytes, file.size()) << path;
    EXPECT_EQ(static_cast<uint32_t>(width), Read32(file, 18)) << path;
    EXPECT_EQ(static_cast<uint32_t>(height), Read32(file, 22)) << path;
    std::vector<BYTE> rgb(imageBytes);
    ConvertYUY2ToRGB24(frame.data(), rgb.data(), width, height, Yuy2ConstantsFor(matrix, range));
    // Comparing inside EXPECT_TRUE keeps gtest from printing whole frames on a mismatch.
    EXPECT_TRUE(rgb == std::vector<BYTE>(file.begin() + 54, file.end())) << path << ": not its own frame";
}

DWORD ColourControlFlags(int transferMatrix, int nominalRange) {
    DXVA_ExtendedFormat format{};
    format.NominalRange = static_cast<DXVA_NominalRange>(nominalRange);
    format.VideoTransferMatrix = static_cast<DXVA_VideoTransferMatrix>(transferMatrix);
    DWORD bits = 0;
    static_assert(sizeof format == sizeof bits, "DXVA_ExtendedFormat is one DWORD");
    std::memcpy(&bits, &format, sizeof bits);
    // The low byte of DXVA_ExtendedFormat is its sample format, which gives way to the AMCONTROL
    // flags. Matrix 1 sits at bit 15 and range 2 at bit 12, so they give 0x8000 + 0x2000, and with
    // the flag 0xA080.
    return (bits & 0xFFFFFF00u) | AMCONTROL_COLORINFO_PRESENT;
}

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, bool videoInfo2,
                     DWORD controlFlags) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    BITMAPINFOHEADER* header;
    if (videoInfo2) {
        type.SetFormatType(&FORMAT_VideoInfo2);
        auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
        info->dwControlFlags = controlFlags;
        header = &info->bmiHeader;
    } else {
        type.SetFormatType(&FORMAT_VideoInfo);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        header = &info->bmiHeader;
    }
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bitCount;
    header->biCompression = subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    // The frame size a source would deliver, where it is a sensible number.
    const long long rows = height < 0 ? -static_cast<long long>(height) : height;
    // Rows are rounded up to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes. The 64-bit arithmetic also lets the lowest LONG height be negated.
    const long long image = ((static_cast<long long>(width) * bitCount + 31) / 32) * 4 * rows;
    // Tests may ask for zero, negative or huge dimensions; those stay in the header as given, and
    // only the size fields are skipped.
    if (width > 0 && image > 0 && image < 0x10000000) {
        header->biSizeImage = static_cast<DWORD>(image);
        type.SetSampleSize(static_cast<ULONG>(image));
    }
    return type;
}

std::vector<BYTE> Yuy2Frame(int width, int height, BYTE y, BYTE u, BYTE v) {
    // Rows of whole pixel pairs: an odd width ends in a pair with a padding luma.
    std::vector<BYTE> frame(static_cast<size_t>(4) * ((width + 1) / 2) * height);
    for (size_t i = 0; i + 3 < frame.size(); i += 4) {
        frame[i] = y;
        frame[i + 1] = u;
        frame[i + 2] = y;
        frame[i + 3] = v;
    }
    return frame;
}

std::vector<BYTE> PatternFrame(uint32_t bytes, uint32_t seed) {
    std::vector<BYTE> frame(bytes);
    // i * 7 alone repeats every 256 bytes; i / 251 breaks that. With seed 0, byte 0 is 0 but byte
    // 256 is 1792 + 1, which is 1 in the low byte.
    for (uint32_t i = 0; i < bytes; ++i) frame[i] = static_cast<BYTE>((i * 7 + i / 251 + seed) & 0xff);
    return frame;
}

namespace {

std::string FullPath(const std::string& path) {
    char full[1024];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // On a short buffer the call returns the size needed, not a length written, so both that and 0
    // fall back to the path as given.
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

std::string CurrentDirectory() {
    char current[1024];
    const DWORD length = GetCurrentDirectoryA(sizeof current, current);
    return std::string(current, length < sizeof current ? length : 0);
}

// Test programs of this folder may run at the same time in one working directory: each keeps
// its scratch folders under its own name.
std::string ProgramStem() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string stem(path, length < MAX_PATH ? length : 0);
    const size_t slash = stem.find_last_of("\\/");
    if (slash != std::string::npos) stem.erase(0, slash + 1);
    // Searched only after the folders are cut off, so a dot in a folder name cannot shorten the
    // stem.
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.erase(dot);
    return stem;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& name) : m_previous(CurrentDirectory()) {
    // Static, so the path is made absolute once, by the first ScratchFolder; later ones share that
    // root even if the current directory has moved.
    static const std::string root = FullPath(ProgramStem() + ".scratch");
    CreateDirectoryA(root.c_str(), nullptr);
    m_path = root + "\\" + name;
    // Clears what an earlier run left, because the destructor keeps the files.
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
    if (m_path.empty() || m_path.back() != '\\') m_path += '\\';
    SetCurrentDirectoryA(m_path.c_str());
}

ScratchFolder::~ScratchFolder() {
    // Windows will not remove a process's current directory, so going back also lets a later
    // ScratchFolder of the same name empty this one.
    SetCurrentDirectoryA(m_previous.c_str());
}

std::vector<std::string> ScratchFolder::Files() const { return FilesIn(m_path); }

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
    // A folder that does not exist gives the same empty list as one without files.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns no bytes when the file cannot be opened, just as for an empty file. Sharing only reads
// means the open also fails while another handle has the file open for writing.
std::vector<BYTE> ReadFileBytes(const std::string& path) {
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<BYTE>& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

namespace {

void ListTree(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>* entries) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + prefix + L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring leaf = entry.cFileName;
        // Following these two entries would make the recursion go round in the same folders.
        if (leaf == L"." || leaf == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries->push_back(prefix + leaf + L"\\");
            // folder stays fixed while prefix grows, so a file in sub is listed as sub\name.
            ListTree(folder, prefix + leaf + L"\\", entries);
        } else {
            entries->push_back(prefix + leaf);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

}  // namespace

void RemoveTree(const std::string& path) {
    std::wstring folder = Widen(path);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    RemoveTreeW(folder);
}

std::vector<std::wstring> TreeIn(const std::wstring& folder) {
    std::vector<std::wstring> entries;
    ListTree(folder, L"", &entries);
    // A folder's entry is a prefix of its contents' names, so it sorts directly before them.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Each char becomes one wchar_t without a code page, so text must be ASCII.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Reads little-endian: 40 01 00 00 gives 0x140, 320. Past the end it returns a marker value
// instead of failing, so the caller's comparison reports it.
uint32_t Read32(const std::vector<BYTE>& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0xdeadbeef;
    // The top byte is cast first, since shifting a byte of 0x80 or more by 24 would reach the sign
    // bit of int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t Read16(const std::vector<BYTE>& bytes, size_t at) {
    if (at + 2 > bytes.size()) return 0xdead;
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
