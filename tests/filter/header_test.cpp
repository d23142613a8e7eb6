// FrameKeep.h as applications use it: the fixed GUIDs, defined once however many translation
// units (C and C++) include the header, and ISnapshotControl callable through its C vtable.
#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "FrameKeep.h"

extern "C" {
const GUID* HeaderFirstIid(void);
const GUID* HeaderFirstClsid(void);
const GUID* HeaderSecondIid(void);
const GUID* HeaderSecondClsid(void);
HRESULT HeaderFirstSnapMultiple(IUnknown* object, LONG count, LONG* pending);
}

namespace {

GUID Parse(const wchar_t* text) {
    GUID guid{};
    EXPECT_EQ(S_OK, CLSIDFromString(const_cast<LPOLESTR>(text), &guid)) << text;
    return guid;
}

TEST(PublishedHeader, GuidsHaveTheirFixedValues) {
    EXPECT_EQ(Parse(L"{2128095A-54AA-4CBC-939A-1BC98BABE228}"), CLSID_FrameKeep);
    EXPECT_EQ(Parse(L"{3A6605E0-7B6E-44E5-87EF-5F0E5C501484}"), IID_ISnapshotControl);
    EXPECT_EQ(IID_ISnapshotControl, __uuidof(ISnapshotControl));
}

TEST(PublishedHeader, EveryTranslationUnitSharesOneDefinition) {
    EXPECT_EQ(&IID_ISnapshotControl, HeaderFirstIid());
    EXPECT_EQ(&IID_ISnapshotControl, HeaderSecondIid());
    EXPECT_EQ(&CLSID_FrameKeep, HeaderFirstClsid());
    EXPECT_EQ(&CLSID_FrameKeep, HeaderSecondClsid());
}

TEST(PublishedHeader, TheCVtableReachesTheSink) {
    ComApartment com;
    SinkObject s;
    LONG pending = 0;
    EXPECT_EQ(S_OK, HeaderFirstSnapMultiple(s.filter, 3, &pending));
    EXPECT_EQ(3, pending);
    EXPECT_EQ(1, s.Pending());  // SnapOne through the C wrapper came last
    CLSID clsid{};
    EXPECT_EQ(S_OK, s.filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_FrameKeep, clsid);
}

}  // namespace
