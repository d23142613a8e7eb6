// A configurable push source built on CSource/CSourceStream, for tests of the layer and of
// filters: the types it offers, how many frames, their times and bytes, whether it ends the
// stream, and whether its pin answers IMediaSeeking and IMediaPosition (for pass-through tests).
// Link tests/platform/TestSource_support.cpp and fk_platform.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "CSource.h"
#include "CSourceSeeking.h"
#include "CSourceStream.h"
#include "TestJournal.h"

namespace fktest {

struct TestSourceConfig {
    std::vector<CMediaType> types;   // offered in this order; the pin accepts exactly these
    int frameCount = 3;              // frames before the stream ends; negative: endless
    REFERENCE_TIME firstStart = 0;   // start time of frame 0
    REFERENCE_TIME frameDuration = 400000;
    bool stampTimes = true;          // SetTime(start, start + duration) on every sample
    bool endOfStream = true;         // deliver EndOfStream after the last frame
    long bufferCount = 2;
    long bufferSize = 0;             // 0: the connected type's sample size, else its biSizeImage
    // Fills one sample; default: every byte is the frame number (mod 256).
    std::function<void(BYTE* data, long size, int frame)> fill;
    bool seeking = false;            // the pin answers IMediaSeeking and IMediaPosition
    REFERENCE_TIME duration = 0;     // what seeking reports
    std::wstring pinName = L"Output";
    std::string journalName = "source";
    TestJournal* journal = nullptr;  // "source.Pause", "source.pin.Active", ...
};

class TestSource;

class TestSourcePin : public CSourceStream, public CSourceSeeking, public IMediaPosition {
public:
    TestSourcePin(TestSource* filter, const TestSourceConfig& config, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              DWORD flags) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    int FramesFilled() const { return m_FramesFilled.load(); }
    int BuffersAskedFor() const { return m_BuffersAskedFor.load(); }  // GetDeliveryBuffer calls begun
    int ChangeStartCount() const { return m_ChangeStart.load(); }
    int ChangeStopCount() const { return m_ChangeStop.load(); }
    int ChangeRateCount() const { return m_ChangeRate.load(); }
    REFERENCE_TIME SeekStart();
    REFERENCE_TIME SeekStop();
    HRESULT LastLoopResult() const { return m_LoopResult.load(); }
    bool LoopEnded() const { return m_LoopEnded.load(); }

    // IMediaPosition: the timeline of the seeking part, in seconds.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override;
    STDMETHODIMP get_Duration(REFTIME* length) override;
    STDMETHODIMP put_CurrentPosition(REFTIME time) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* time) override;
    STDMETHODIMP get_StopTime(REFTIME* time) override;
    STDMETHODIMP put_StopTime(REFTIME time) override;
    STDMETHODIMP get_PrerollTime(REFTIME* time) override;
    STDMETHODIMP put_PrerollTime(REFTIME time) override;
    STDMETHODIMP put_Rate(double rate) override;
    STDMETHODIMP get_Rate(double* rate) override;
    STDMETHODIMP CanSeekForward(LONG* canSeek) override;
    STDMETHODIMP CanSeekBackward(LONG* canSeek) override;

protected:
    HRESULT OnThreadCreate() override;
    HRESULT DoBufferProcessingLoop() override;
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

private:
    void Note(const char* what);

    CCritSec m_SeekLock;
    const TestSourceConfig& m_Config;
    int m_Frame;  // streaming thread only
    std::atomic<int> m_FramesFilled{0};
    std::atomic<int> m_BuffersAskedFor{0};
    std::atomic<int> m_ChangeStart{0}, m_ChangeStop{0}, m_ChangeRate{0};
    std::atomic<HRESULT> m_LoopResult{S_OK};
    std::atomic<bool> m_LoopEnded{false};
};

class TestSource : public CSource {
public:
    // The new source with one reference for the caller (NULL and the failure otherwise).
    static HRESULT Create(const TestSourceConfig& config, TestSource** source);

    IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
    TestSourcePin* Pin() { return m_pPin; }
    IPin* OutputPin() { return static_cast<IPin*>(m_pPin); }
    const TestSourceConfig& Config() const { return m_Config; }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    void Note(const std::string& what) {
        if (m_Config.journal != nullptr) m_Config.journal->Add(m_Config.journalName + "." + what);
    }

private:
    explicit TestSource(const TestSourceConfig& config);

    TestSourceConfig m_Config;
    TestSourcePin* m_pPin = nullptr;  // owned by CSource
};

}  // namespace fktest
