// The three pixel formats the filter takes, as the tool and its pattern source name them.
#pragma once

enum class PixelFormat { YUY2, RGB24, RGB555 };
