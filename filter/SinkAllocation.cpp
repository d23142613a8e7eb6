#include "SinkAllocation.h"

#include <atomic>

namespace {

std::atomic<SinkAllocationHook> g_allocationHook{nullptr};

}  // namespace

void SetSinkAllocationHook(SinkAllocationHook hook) {
    g_allocationHook.store(hook);
}

bool SinkAllocationRefused(SinkAllocation what) {
    const SinkAllocationHook hook = g_allocationHook.load();
    return hook != nullptr && hook(what);
}
