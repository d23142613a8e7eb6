/*
 * Pins the bitmap header size constant to 54 bytes.
 */
#include <gtest/gtest.h>

#include "BitmapLayout.h"

TEST(BitmapLayoutSmoke, HeaderIs54Bytes) { EXPECT_EQ(54u, kBitmapHeadersBytes); }
