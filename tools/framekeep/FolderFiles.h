// StillFiles on a Windows folder: the probe opens a file for deletion shared with no one (any
// other program's handle, delete sharing or not, stops a replacement), the rename is
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; a run lives while a
// process of its id does.
#pragma once

#include "StillFiles.h"

class FolderFiles : public StillFiles {
public:
    State Probe(const std::wstring& path) override;
    std::wstring Replace(const std::wstring& from, const std::wstring& to) override;
    void Remove(const std::wstring& path) override;
    std::vector<std::wstring> List(const std::wstring& folder) override;
    bool RunLives(unsigned long pid) override;
};
