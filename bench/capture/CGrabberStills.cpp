/*
 * Converts frames handed over by a Sample Grabber and saves them as bitmaps, inside the callback
 * itself. Arm sets up a run and raises the pending count; BufferCB then writes a still per usable
 * frame and lowers it, and at zero lets frames pass untouched. That atomic count is the hand-over
 * between the threads, so the plain fields must not change while it is above zero.
 */
#include "CGrabberStills.h"

#include <memory>
#include <new>

#include "AppConversion.h"

CGrabberStills::CGrabberStills(int width, int height) : m_Width(width), m_Height(height) {}

void CGrabberStills::Arm(const std::wstring& prefix, Conversion conversion, long count) {
    m_Prefix = prefix;
    m_Conversion = conversion;
    m_Requested = count;
    // Stored last, with release order: a callback that sees the new count also sees the fields set
    // above.
    m_Pending.store(count, std::memory_order_release);
}

STDMETHODIMP CGrabberStills::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CGrabberStills::SampleCB(double, IMediaSample*) { return E_NOTIMPL; }

STDMETHODIMP CGrabberStills::BufferCB(double, BYTE* buffer, LONG bufferLength) {
    long left = m_Pending.load(std::memory_order_acquire);
    if (left <= 0) return S_OK;
    // A null or short buffer does not use up a still; a later frame takes its place.
    if (!buffer || bufferLength < 2L * m_Width * m_Height) return S_OK;
    // Of 3 requested, left = 3, 2, 1 gives the indexes 0, 1, 2.
    WriteStill(buffer, m_Requested - left);
    // Lowered only once WriteStill has returned, so a waiter that sees zero knows the last file is
    // closed.
    m_Pending.store(left - 1, std::memory_order_release);
    return S_OK;
}

// Written as application code usually is: the Windows header structs, one buffer a still.
void CGrabberStills::WriteStill(const BYTE* frame, long index) {
    // Bitmap rows are padded to 4 bytes: width 2 needs 6, and (6 + 3) & ~3 gives 8.
    const size_t rowBytes = (static_cast<size_t>(m_Width) * 3 + 3) & ~size_t(3);
    const DWORD imageBytes = static_cast<DWORD>(rowBytes * m_Height);
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[imageBytes]);
    if (!pixels) return;
    if (m_Conversion == Conversion::Float) {
        AppConvertFloat(frame, pixels.get(), m_Width, m_Height, rowBytes);
    } else {
        AppConvertInteger(frame, pixels.get(), m_Width, m_Height, rowBytes);
    }

    BITMAPFILEHEADER fileHeader = {};
    BITMAPINFOHEADER infoHeader = {};
    fileHeader.bfType = 0x4D42;
    fileHeader.bfOffBits = sizeof(fileHeader) + sizeof(infoHeader);
    fileHeader.bfSize = fileHeader.bfOffBits + imageBytes;
    infoHeader.biSize = sizeof(infoHeader);
    infoHeader.biWidth = m_Width;
    // A positive height declares the rows bottom-up, as the converters lay them out.
    infoHeader.biHeight = m_Height;
    infoHeader.biPlanes = 1;
    infoHeader.biBitCount = 24;
    infoHeader.biCompression = BI_RGB;
    infoHeader.biSizeImage = imageBytes;

    std::wstring name = m_Prefix + L"_" + std::to_wstring(index) + L".bmp";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, &fileHeader, sizeof(fileHeader), &written, nullptr);
    WriteFile(file, &infoHeader, sizeof(infoHeader), &written, nullptr);
    WriteFile(file, pixels.get(), imageBytes, &written, nullptr);
    CloseHandle(file);
}
