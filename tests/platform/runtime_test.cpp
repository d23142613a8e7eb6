// The Wine runtime that every other Windows test stands on: COM starts, and the system's
// filter graph manager and memory allocator can be created.
#include <dshow.h>
#include <gtest/gtest.h>

namespace {

// A single test creates the system's filter graph manager and memory allocator inside a COM
// apartment that lasts as long as its guard object, and takes one buffer from the allocator.
struct ComApartment {
    ComApartment() { EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    ~ComApartment() { CoUninitialize(); }
};

TEST(Runtime, CreatesFilterGraphAndMemoryAllocator) {
    ComApartment com;

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    IMediaControl* control = nullptr;
    EXPECT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    if (control) control->Release();
    graph->Release();

    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void**>(&allocator)));
    // Two buffers of 4096 bytes, with alignment 1 and no prefix.
    ALLOCATOR_PROPERTIES wanted = {2, 4096, 1, 0}, actual = {};
    EXPECT_EQ(S_OK, allocator->SetProperties(&wanted, &actual));
    EXPECT_EQ(S_OK, allocator->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    // An allocator may round the size up, so the check is for at least what was asked.
    EXPECT_GE(sample->GetSize(), 4096);
    // The sample goes back before Decommit, so no buffer is outstanding when the memory is given
    // up.
    sample->Release();
    EXPECT_EQ(S_OK, allocator->Decommit());
    allocator->Release();
}

}  // namespace
