// The commands of framekeep. Each returns its exit code or throws ToolError.
#pragma once

#include "CommandLine.h"

int RunSnap(const SnapOptions& options);
int RunDevices();
int RunFormats(const SnapOptions& device);
