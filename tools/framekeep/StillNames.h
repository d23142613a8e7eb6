// The names under which the filter writes stills: one still under the name as set; the stills
// of a run of more than one under the name less its last four bytes (when it has four), then
// "_<i>.bmp" with i from 0. The filter forms them from the name's ANSI form, and so do we.
#pragma once

#include <string>

std::string StillFileName(const std::string& ansiName, long requested, long index);
