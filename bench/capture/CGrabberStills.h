// What an application would otherwise build: a Sample Grabber callback that, while stills are
// wanted, converts each frame with AppConversion and writes it as a bitmap with WriteFile.
#pragma once

#include <atomic>
#include <string>

#include "SampleGrabber.h"

class CGrabberStills : public ISampleGrabberCB {
public:
    enum class Conversion { Float, Integer };

    CGrabberStills(int width, int height);

    // The next count frames become <prefix>_<i>.bmp. Only while none are pending.
    void Arm(const std::wstring& prefix, Conversion conversion, long count);
    long Pending() const { return m_Pending.load(std::memory_order_acquire); }

    // Lives longer than any graph that holds it: the count is kept for form only.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_References; }
    STDMETHODIMP_(ULONG) Release() override { return --m_References; }

    STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG bufferLength) override;

private:
    void WriteStill(const BYTE* frame, long index);

    int m_Width;
    int m_Height;
    std::atomic<ULONG> m_References{1};
    // Written by Arm before m_Pending is raised; read by the callback only after it saw it raised.
    std::wstring m_Prefix;
    Conversion m_Conversion = Conversion::Float;
    long m_Requested = 0;
    std::atomic<long> m_Pending{0};
};
