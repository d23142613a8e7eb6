// The video capture devices of the system, in the order the device enumerator gives them.
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

#include "ComPtr.h"

struct CaptureDevice {
    std::wstring Name;    // FriendlyName, or empty when the device has none
    ComPtr<IMoniker> Moniker;
};

// Throws ToolError (kExitFailure) when the enumerator itself fails; no device is an empty list.
std::vector<CaptureDevice> ListCaptureDevices();

// selector is an index ("0") or a name, compared without regard to case. Throws ToolError
// (kExitNoSource) when nothing matches.
ComPtr<IBaseFilter> OpenCaptureDevice(const std::wstring& selector, std::wstring* name);
