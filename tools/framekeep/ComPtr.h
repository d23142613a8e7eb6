// A counted COM reference that releases itself: every early return and every thrown ToolError
// leaves no object behind, so the graph is gone before CoUninitialize.
#pragma once

#include <objbase.h>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : m_p(other.m_p) { if (m_p) m_p->AddRef(); }
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        T* old = m_p;
        m_p = other.m_p;
        other.m_p = old;
        return *this;
    }

    // Takes over a reference the caller already holds.
    static ComPtr Attach(T* p) {
        ComPtr result;
        result.m_p = p;
        return result;
    }

    void Reset() {
        if (m_p) {
            T* old = m_p;
            m_p = nullptr;
            old->Release();
        }
    }

    // For out parameters: releases what is held and hands out the slot.
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>* target) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(iid, target->OutVoid());
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
