// The names under which the filter writes stills, for the list the tool prints: formed by the
// filter's own rule (FormStillName) from the wide name as set.
#pragma once

#include <string>

// The file of still `index` of a run of `requested`; empty for a name the filter cannot form.
std::wstring StillFileName(const std::wstring& name, long requested, long index);
