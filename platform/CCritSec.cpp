/*
 * Forwards to a Win32 critical section; a thread that locks twice must unlock twice before another
 * thread can enter.
 */
#include "CCritSec.h"

CCritSec::CCritSec() { InitializeCriticalSection(&m_CritSec); }

CCritSec::~CCritSec() { DeleteCriticalSection(&m_CritSec); }

void CCritSec::Lock() { EnterCriticalSection(&m_CritSec); }

void CCritSec::Unlock() { LeaveCriticalSection(&m_CritSec); }

CAutoLock::CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }

CAutoLock::~CAutoLock() { m_pLock->Unlock(); }
