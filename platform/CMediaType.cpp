/*
 * Manages media types whose format block comes from the COM task allocator and whose pUnk is a
 * counted reference. The free functions do the copying and releasing; the class calls them so that
 * construction, assignment and destruction keep one owner per block. Copies go through Set, which
 * empties the object before filling it. Constructors and assignment drop Set's result, so a failed
 * copy shows only as a type that is no longer valid.
 */
#include "CMediaType.h"

#include <cstring>

CMediaType::CMediaType() : AM_MEDIA_TYPE() {}

CMediaType::CMediaType(const GUID* majorType) : AM_MEDIA_TYPE() { majortype = *majorType; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE() { Set(other); }

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE() { Set(other); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    Set(other);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    Set(other);
    return *this;
}

// Compares the three GUIDs and the format bytes only; sample size, the flags and pUnk may differ
// between equal types.
bool CMediaType::operator==(const CMediaType& other) const {
    return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype) &&
           IsEqualGUID(formattype, other.formattype) && cbFormat == other.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
    // Without this test, self-assignment would free the block it is about to copy.
    if (&other == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &other);
    if (FAILED(hr)) {
        // The failed copy has already brought over the source's GUIDs; clearing them makes IsValid
        // return false.
        InitMediaType();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        bFixedSizeSamples = FALSE;
        lSampleSize = 0;
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

// format must lie outside the current block, which AllocFormatBuffer zeroes or frees before the
// bytes are copied.
bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    BYTE* block = AllocFormatBuffer(length);
    if (block == nullptr) return false;
    std::memcpy(block, format, length);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    // An equal length reuses the block, so its address stays the same but its old bytes are lost.
    if (pbFormat != nullptr && cbFormat == length) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, length);
    // The old block goes only once the new one exists, so running out of memory leaves the current
    // format intact.
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, length);
    // Growing from 40 to 60 bytes keeps all 40 and leaves 20 zeros; shrinking to 24 keeps the
    // first 24.
    if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

bool CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

bool CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(partial->majortype, majortype)) return false;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(partial->subtype, subtype)) return false;
    // The format block is compared only if partial names a format type; with GUID_NULL there, its
    // block is ignored.
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(partial->formattype, formattype)) return false;
        // A format block in the partial type must match too.
        if (partial->cbFormat != 0) {
            if (partial->cbFormat != cbFormat) return false;
            if (std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return false;
        }
    }
    return true;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    // Assigning through the base type is a plain field copy; assigning to *this would go through
    // Set instead.
    AM_MEDIA_TYPE& self = *this;
    self = AM_MEDIA_TYPE();
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat != nullptr) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.pbFormat = nullptr;
    }
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (dst == nullptr || src == nullptr) return E_POINTER;
    *dst = *src;
    if (src->cbFormat != 0 && src->pbFormat != nullptr) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (dst->pbFormat == nullptr) {
            // The struct copy brought over the source's count and pUnk; left in place, a later
            // FreeMediaType would release a reference never taken.
            dst->cbFormat = 0;
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        // No bytes to copy: never share the source's pointer.
        dst->pbFormat = nullptr;
        dst->cbFormat = 0;
    }
    if (dst->pUnk != nullptr) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (src == nullptr) return nullptr;
    AM_MEDIA_TYPE* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (copy == nullptr) return nullptr;
    if (FAILED(CopyMediaType(copy, src))) {
        // A failed copy holds neither block nor reference, so freeing the struct is enough.
        CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}
