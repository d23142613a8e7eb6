// Obtains the FrameKeep filter as an application would: the registered COM class, or the class
// factory of a given BrFrameKeep.ax loaded without registration.
#pragma once

#include <dshow.h>

#include <string>

#include "ComPtr.h"

// modulePath empty: CoCreateInstance(CLSID_FrameKeep). Throws ToolError (kExitNoFilter).
ComPtr<IBaseFilter> CreateFrameKeep(const std::wstring& modulePath);
