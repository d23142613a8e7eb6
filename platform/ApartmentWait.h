// A wait that a filter call makes on the caller's thread for work on another thread that may
// itself be waiting for that caller: the streaming thread's call into an application's object of
// a single-threaded apartment is carried out on that apartment's thread only while it serves its
// incoming calls.
#pragma once

#include "WinDShow.h"

// Waits for handle, at most timeout milliseconds (INFINITE for no limit). On a thread of a
// single-threaded apartment (an STA, the main STA, an ASTA) the calls made into the apartment
// meanwhile are carried out (CoWaitForMultipleHandles with COWAIT_DISPATCH_CALLS); on an MTA
// thread, or one without COM, it is a plain wait. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitServingApartment(HANDLE handle, DWORD timeout);
