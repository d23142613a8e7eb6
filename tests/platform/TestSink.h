// A configurable sink built on CBaseFilter/CRenderedInputPin: it records what reaches its pin
// (types tried, samples with their times, end of stream) and what the graph asks of it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "CBaseFilter.h"
#include "CPosPassThru.h"
#include "CRenderedInputPin.h"
#include "CRendererMiscFlags.h"
#include "TestJournal.h"

namespace fktest {

struct TestSinkConfig {
    // Decides CheckMediaType; default: MEDIATYPE_Video S_OK, anything else E_INVALIDARG.
    std::function<HRESULT(const CMediaType*)> check;
    std::vector<CMediaType> proposed;  // what the pin offers through EnumMediaTypes (default none)
    bool renderer = true;              // answer IAMFilterMiscFlags as a renderer
    size_t okSamples = SIZE_MAX;       // Receive answers S_OK for this many samples...
    HRESULT laterResult = S_FALSE;     // ...and this for every later one
    bool holdSamples = false;          // keep every sample until the pin stops (starves the allocator)
    // When set, the filter has a second pin, "Window", after the input pin, whose Run calls
    // this: a test acts while the filter's Run is under way, after the input pin's Run.
    std::function<void()> duringRun;
    std::wstring pinName = L"Input";
    std::string journalName = "sink";
    TestJournal* journal = nullptr;
};

struct ReceivedSample {
    HRESULT timeResult;  // of GetTime
    REFERENCE_TIME start, stop;
    long length;
    BYTE firstByte;
};

class TestSink;

// The second pin of TestSinkConfig::duringRun: an input pin that never connects.
class TestWindowPin : public CBasePin {
public:
    TestWindowPin(TestSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType*) override { return E_FAIL; }
    HRESULT Run(REFERENCE_TIME tStart) override;

private:
    TestSink* m_pSink;
};

class TestSinkPin : public CRenderedInputPin {
public:
    TestSinkPin(TestSink* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

    void ReleaseHeld();  // the samples kept by holdSamples

private:
    TestSink* m_pSink;
};

class TestSink : public CBaseFilter {
public:
    static HRESULT Create(const TestSinkConfig& config, TestSink** sink);  // one reference for the caller

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return m_pWindowPin != nullptr ? 2 : 1; }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
    TestSinkPin* Pin() { return m_pPin; }
    IPin* InputPin() { return static_cast<IPin*>(m_pPin); }
    const TestSinkConfig& Config() const { return m_Config; }

    // What reached the pin; each call copies under the recording lock.
    std::vector<ReceivedSample> Samples();
    std::vector<CMediaType> CheckedTypes();
    std::vector<HRESULT> EndOfStreamResults();
    int BreakConnectCount();
    int SetMediaTypeCount();
    // Wait until count samples (end-of-stream calls) have arrived or waitMs passed; true when they did.
    bool WaitForSamples(size_t count, DWORD waitMs);
    bool WaitForEndOfStream(size_t count, DWORD waitMs);

    void Note(const std::string& what) {
        if (m_Config.journal != nullptr) m_Config.journal->Add(m_Config.journalName + "." + what);
    }

private:
    friend class TestSinkPin;
    friend class TestWindowPin;
    explicit TestSink(const TestSinkConfig& config);
    ~TestSink() override;

    TestSinkConfig m_Config;
    CCritSec m_StateLock;
    TestSinkPin* m_pPin = nullptr;
    TestWindowPin* m_pWindowPin = nullptr;  // with duringRun only
    CRendererMiscFlags m_MiscFlags;
    CPosPassThru* m_pPassThru = nullptr;

    std::mutex m_RecordMutex;
    std::condition_variable m_Arrived;
    std::vector<IMediaSample*> m_Held;
    std::vector<ReceivedSample> m_Samples;
    std::vector<CMediaType> m_Checked;
    std::vector<HRESULT> m_EndOfStream;
    int m_BreakConnects = 0;
    int m_SetMediaTypes = 0;
};

}  // namespace fktest
