// Fixtures shared by the sink filter's tests: a COM apartment, a sink with its interfaces, a
// scriptable IMediaSample, video media types and scratch folders (the test source and the
// watchdog come from tests/support).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CSnapshotFilter.h"
#include "CSnapshotInputPin.h"
#include "CSnapshotSink.h"
#include "TestHarness.h"
#include "TestSource.h"
#include "Yuy2Constants.h"

using fktest::TestSource;

// COM for the test, which must be had.
struct ComApartment : fktest::ComApartment {
    ComApartment();
};

// A freshly made sink, as its class factory would hand it out, with the interfaces tests use.
// The pin is reached as the graph reaches it (FindPin), then as its class for SetMediaType and
// Receive.
struct SinkObject {
    SinkObject();
    ~SinkObject();
    SinkObject(const SinkObject&) = delete;
    SinkObject& operator=(const SinkObject&) = delete;

    HRESULT SetName(const std::string& name);     // SetFileName with a single-byte name
    LONG Pending();                                // GetPendingSnaps
    void Connect(const CMediaType& type);          // records the type as a connection would

    CUnknown* object = nullptr;  // the non-delegating identity, one reference held
    CSnapshotSink* sink = nullptr;
    IBaseFilter* filter = nullptr;
    ISnapshotControl* control = nullptr;
    ISnapshotColourSpace* colour = nullptr;
    IFileSinkFilter* fileSink = nullptr;
    IPin* ipin = nullptr;
    CSnapshotInputPin* pin = nullptr;
};

// A sample whose every answer the test sets. Lives on the stack: Release never deletes.
class TestSample : public IMediaSample {
public:
    explicit TestSample(std::vector<BYTE> bytes = {}, REFERENCE_TIME start = 1);

    std::vector<BYTE> data;
    bool hasTime = true;
    REFERENCE_TIME startTime = 1;
    HRESULT pointerResult = S_OK;
    bool givesPointer = true;   // GetPointer stores the data pointer (else leaves it alone)
    LONG actualLength = -1;     // -1: data.size()
    // GetMediaType gives a copy of this type (S_OK) when set, else S_FALSE: no change.
    const AM_MEDIA_TYPE* attachedType = nullptr;
    int timeCalls = 0, pointerCalls = 0, lengthCalls = 0, typeCalls = 0;
    // Called back from GetPointer and GetActualDataLength (inside Receive, on its thread).
    std::function<void()> onPointer, onLength;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(data.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// MEDIATYPE_Video of the given subtype with a VIDEOINFOHEADER (or VIDEOINFOHEADER2, whose
// dwControlFlags are controlFlags) format block.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, bool videoInfo2 = false,
                     DWORD controlFlags = 0);

// dwControlFlags declaring a colour space as a decoder writes them: AMCONTROL_COLORINFO_PRESENT
// and the upper 24 bits of a DXVA_ExtendedFormat (dxva.h) holding that transfer matrix and
// nominal range (DXVA_VideoTransferMatrix_*, DXVA_NominalRange_* values).
DWORD ColourControlFlags(int transferMatrix, int nominalRange);

// A YUY2 frame of constant pixels, and an RGB frame of the given bytes per pixel with rows
// padded to 4 bytes, every byte a function of its position (so that a shifted or reordered row shows).
std::vector<BYTE> Yuy2Frame(int width, int height, BYTE y, BYTE u, BYTE v);
std::vector<BYTE> PatternFrame(uint32_t bytes, uint32_t seed = 0);

// The file at path is a still of the YUY2 frame of that size: its own width and height in the
// headers, and the frame converted with the constants of that colour space as its pixels.
void ExpectYuy2Still(const std::string& path, const std::vector<BYTE>& frame, int width, int height,
                     Yuy2Matrix matrix = Yuy2Matrix::BT709, Yuy2Range range = Yuy2Range::Limited);

// A folder under the test's working directory, emptied, made current for the test's
// duration; its absolute path ends with a backslash.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& leaf) const { return m_path + leaf; }
    std::vector<std::string> Files() const;  // FilesIn(Path())

private:
    std::string m_path;
    std::string m_previous;
};

// Names of the files directly in folder (absolute, ends with a backslash), sorted.
std::vector<std::string> FilesIn(const std::string& folder);
bool FileExists(const std::string& path);
std::vector<BYTE> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<BYTE>& bytes);
void RemoveTree(const std::string& path);
// Every file and folder below folder (absolute, ends with a backslash), by wide name relative to
// it, folders ending with a backslash; sorted.
std::vector<std::wstring> TreeIn(const std::wstring& folder);
std::wstring Widen(const std::string& text);

uint32_t Read32(const std::vector<BYTE>& bytes, size_t at);
uint16_t Read16(const std::vector<BYTE>& bytes, size_t at);
