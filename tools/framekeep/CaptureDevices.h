// The video capture devices of the system, in the order the device enumerator gives them.
#pragma once

#include <dshow.h>

#include <string>
#include <vector>

#include <Platform.h>

#include "ComPtr.h"
#include "GraphPins.h"

struct CaptureDevice {
    std::wstring Name;    // FriendlyName, or empty when the device has none
    ComPtr<IMoniker> Moniker;
};

// Throws ToolError (kExitFailure) when the enumerator itself fails; no device is an empty list.
std::vector<CaptureDevice> ListCaptureDevices();

// selector is an index ("0") or a name, compared without regard to case. Throws ToolError
// (kExitNoSource) when nothing matches.
ComPtr<IBaseFilter> OpenCaptureDevice(const std::wstring& selector, std::wstring* name);

// The output pin of that category (AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY), the first if
// several, as ICaptureGraphBuilder2::FindPin finds it. For PIN_CATEGORY_CAPTURE on a device
// none of whose pins tells a category, its first output pin. Empty when none.
ComPtr<IPin> FindPinOfCategory(IBaseFilter* device, const GUID& category);

// The formats a device's output pin lists through IAMStreamConfig, in its order; empty when the
// pin has no IAMStreamConfig.
std::vector<CMediaType> StreamFormats(IPin* out);

// Sets the pin (IAMStreamConfig::SetFormat) to the first of its formats that the restriction
// allows. False when the pin has no IAMStreamConfig; throws ToolError (kExitFormat) when none of
// its formats is allowed or the pin refuses the one chosen.
bool ChooseStreamFormat(IPin* out, const TypeRestriction& restriction, const std::wstring& deviceLabel);
