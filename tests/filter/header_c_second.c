/* A second C translation unit with FrameKeep.h: the GUIDs must still link, once. */
#include "FrameKeep.h"

const GUID* HeaderSecondIid(void) { return &IID_ISnapshotControl; }
const GUID* HeaderSecondClsid(void) { return &CLSID_FrameKeep; }
const GUID* HeaderSecondColourIid(void) { return &IID_ISnapshotColourSpace; }
