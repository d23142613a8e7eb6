// Everything of the DirectShow base-class layer that a filter needs (the module's filter is a
// sink). The push-source classes are in source/ (fk_platform_source): include their headers.
#pragma once

#include "WinDShow.h"
#include "AMovieSetup.h"
#include "ApartmentWait.h"
#include "CCritSec.h"
#include "LastError.h"
#include "CUnknown.h"
#include "CMediaType.h"
#include "CBaseFilter.h"
#include "CBasePin.h"
#include "CEnumPins.h"
#include "CEnumMediaTypes.h"
#include "CBaseInputPin.h"
#include "CRenderedInputPin.h"
#include "CPosPassThru.h"
#include "CRendererMiscFlags.h"
