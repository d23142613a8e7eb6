// The colour space framekeep has the filter convert YUY2 stills with: --matrix and --range, and
// for auto what the graph shows of the source beyond what the filter sees itself.
#pragma once

#include <dshow.h>

#include "CommandLine.h"

// True when the video reaching filterInput was JPEG-coded on its way: a pin upstream connected
// with a JPEG subtype (a decoder's input, a camera in an MJPG mode) or, from a file, a pin upstream
// whose first offered type is one (Wine's splitter offers the file's own coding first, then what
// it decodes it to, and hands the decoded MJPEG over as plain YUY2).
bool JpegCodedUpstream(IPin* filterInput, bool fromFile);

// Sets the filter's colour space (ISnapshotColourSpace) from the options and the graph. Auto is
// the filter's own auto (the stream's declaration, else by height) but for a JPEG-coded source
// that declares nothing: full-range BT.601, as JFIF defines it. For a YUY2 connection, names the
// colour space the stills get on stderr. Throws ToolError when the filter cannot be set.
void SetStillColour(const SnapOptions& options, IBaseFilter* sink, IPin* input);
