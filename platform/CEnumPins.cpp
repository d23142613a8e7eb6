/*
 * Feeds the enumerator skeleton from a filter's indexed pins, with the filter's pin version as the
 * sync check.
 */
#include "CEnumPins.h"

#include "CBaseFilter.h"
#include "CBasePin.h"

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* cloneOf)
    : CEnumList(L"CEnumPins", cloneOf, filter->GetPinVersion()), m_pFilter(filter) {
    static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}

CEnumPins::~CEnumPins() { static_cast<IBaseFilter*>(m_pFilter)->Release(); }

LONG CEnumPins::ListVersion() const { return m_pFilter->GetPinVersion(); }

bool CEnumPins::HasItem(int position) {
    return position >= 0 && position < m_pFilter->GetPinCount() && m_pFilter->GetPin(position) != nullptr;
}

HRESULT CEnumPins::CopyItem(int position, IPin** pin) {
    // A null pin ends the enumeration as the end does: if GetPin(1) is null among three pins, Next
    // stops after pin 0.
    if (!HasItem(position)) return S_FALSE;
    CBasePin* found = m_pFilter->GetPin(position);
    found->AddRef();
    *pin = found;
    return S_OK;
}

CEnumPins* CEnumPins::NewClone() const { return new (std::nothrow) CEnumPins(m_pFilter, this); }
