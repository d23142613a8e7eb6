#include "TestHarness.h"

#include <cstdio>

namespace fktest {

namespace {

// Under Wine an exception no handler takes starts the prefix's debugger, after which the process
// ends with exit 0: a test program whose thread crashed (code run in a module unloaded under it,
// say) after its checks would pass. Every program that links the harness ends itself instead.
LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
    const void* address = record != nullptr ? record->ExceptionAddress : nullptr;
    char module[MAX_PATH] = "no module";
    HMODULE holder = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &holder))
        GetModuleFileNameA(holder, module, MAX_PATH);
    std::fprintf(stderr, "unhandled exception 0x%08lx at %p (%s) on thread %lu: the test program ends, failed\n",
                 record != nullptr ? static_cast<unsigned long>(record->ExceptionCode) : 0ul, address, module,
                 static_cast<unsigned long>(GetCurrentThreadId()));
    // Where it came from: the frames of this thread, the faulting ones among them.
    void* frames[24] = {};
    const USHORT count = RtlCaptureStackBackTrace(0, 24, frames, nullptr);
    for (USHORT i = 0; i < count; ++i) {
        char name[MAX_PATH] = "?";
        HMODULE frameModule = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(frames[i]), &frameModule))
            GetModuleFileNameA(frameModule, name, MAX_PATH);
        std::fprintf(stderr, "  %p %s+0x%llx\n", frames[i], name,
                     static_cast<unsigned long long>(static_cast<const char*>(frames[i]) -
                                                     reinterpret_cast<const char*>(frameModule)));
    }
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), kUnhandledExceptionExit);
    return EXCEPTION_EXECUTE_HANDLER;
}

const LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = SetUnhandledExceptionFilter(EndOnUnhandledException);

}  // namespace

ComApartment::ComApartment() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

ComApartment::~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
}

}  // namespace fktest
