/*
 * Empties a folder depth first and then removes it, because RemoveDirectoryW takes only an empty
 * folder; failures are not reported.
 */
#include "TestFiles.h"

#include <windows.h>

void RemoveTreeW(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring leaf = entry.cFileName;
            // Following these entries would recurse into the same folder or climb to its parent.
            if (leaf == L"." || leaf == L"..") continue;
            const std::wstring child = folder + L"\\" + leaf;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTreeW(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        // An open search handle could keep the folder from being removed.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}
