// What every Windows test program needs around its objects: COM for the test's thread, a
// watchdog that turns a hang into a failure with a diagnosis instead of a CTest timeout, and an
// end with a failing exit code for a crash on any thread.
#pragma once

#include "Watchdog.h"
#include "WinDShow.h"

namespace fktest {

// The exit code of a test program an unhandled exception ended (on any thread; see TestHarness.cpp).
constexpr UINT kUnhandledExceptionExit = 70;

// The multithreaded apartment for the object's lifetime; hr says whether it was entered.
struct ComApartment {
    ComApartment();
    ~ComApartment();
    HRESULT hr;
};

}  // namespace fktest
