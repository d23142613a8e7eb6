// The skeleton of the platform's enumerators (CEnumPins, CEnumMediaTypes): a position in a list
// that another object owns, out of sync once that object's version changes; Next, Skip, Reset
// and Clone over four operations of the derived class (which befriends this template):
//   LONG ListVersion() const;                   the owner's version now
//   bool HasItem(int position);                 whether the list has an item there
//   HRESULT CopyItem(int position, Item* out);  S_OK with a counted copy for the caller, S_FALSE
//                                               past the end, or a failure
//   Derived* NewClone() const;                  a copy at the same position (NULL: no memory)
#pragma once

#include <new>

#include "CUnknown.h"

template <class Derived, class Interface, class Item, const IID* InterfaceId>
class CEnumList : public CUnknown, public Interface {
public:
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, *InterfaceId)) return GetInterface(static_cast<Interface*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override {
        if (items == nullptr) return E_POINTER;
        if (count > 1 && fetched == nullptr) return E_INVALIDARG;
        if (fetched != nullptr) *fetched = 0;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG done = 0;
        HRESULT result = S_OK;
        while (done < count) {
            const HRESULT hr = Self().CopyItem(m_Position, &items[done]);
            if (hr != S_OK) {
                if (FAILED(hr)) result = hr;
                break;
            }
            ++m_Position;
            ++done;
        }
        if (fetched != nullptr) *fetched = done;
        if (FAILED(result) && done == 0) return result;
        return done == count ? S_OK : S_FALSE;
    }

    // Past the end: S_FALSE, and the position stays where it was.
    STDMETHODIMP Skip(ULONG count) override {
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        for (ULONG i = 0; i < count; ++i)
            if (!Self().HasItem(m_Position + static_cast<int>(i))) return S_FALSE;
        m_Position += static_cast<int>(count);
        return S_OK;
    }

    STDMETHODIMP Reset() override {
        m_Version = Self().ListVersion();
        m_Position = 0;
        return S_OK;
    }

    STDMETHODIMP Clone(Interface** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        Derived* copy = Self().NewClone();
        if (copy == nullptr) return E_OUTOFMEMORY;
        return GetInterface(static_cast<Interface*>(copy), reinterpret_cast<void**>(ppEnum));
    }

protected:
    // cloneOf: the enumerator copied (its position and version), or NULL for a fresh one at
    // the start of the list as it is now (version).
    CEnumList(const wchar_t* objectName, const Derived* cloneOf, LONG version)
        : CUnknown(objectName, nullptr),
          m_Position(cloneOf != nullptr ? static_cast<const CEnumList*>(cloneOf)->m_Position : 0),
          m_Version(cloneOf != nullptr ? static_cast<const CEnumList*>(cloneOf)->m_Version : version) {}

private:
    Derived& Self() { return *static_cast<Derived*>(this); }
    bool OutOfSync() { return m_Version != Self().ListVersion(); }

    int m_Position;
    LONG m_Version;
};
