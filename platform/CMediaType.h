// An AM_MEDIA_TYPE that owns its format block (and its pUnk reference) and copies both.
#pragma once

#include "WinDShow.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& other);  // a failed copy leaves an empty (invalid) type
    CMediaType(const CMediaType& other);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    HRESULT Set(const AM_MEDIA_TYPE& other);  // E_OUTOFMEMORY when the block cannot be copied

    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetSampleSize(ULONG size);  // 0: variable size
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }

    bool SetFormat(const BYTE* format, ULONG length);  // false when out of memory
    BYTE* AllocFormatBuffer(ULONG length);              // a zeroed block of length bytes, or NULL
    BYTE* ReallocFormatBuffer(ULONG length);            // keeps the old bytes that still fit

    bool IsValid() const;  // majortype != GUID_NULL
    bool IsPartiallySpecified() const;  // majortype or formattype GUID_NULL (subtype alone is not tested)
    bool MatchesPartial(const CMediaType* partial) const;  // GUID_NULL fields of partial match anything
    void InitMediaType();  // frees what it owns and zeroes every field

private:
    void ResetFormatBuffer();
};

void FreeMediaType(AM_MEDIA_TYPE& mt);     // frees block and pUnk, keeps the struct
void DeleteMediaType(AM_MEDIA_TYPE* pmt);  // FreeMediaType + CoTaskMemFree(pmt); NULL is ignored
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);  // dst must hold nothing
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);             // CoTaskMemAlloc'd copy or NULL
