#include "FolderFiles.h"

#include <windows.h>

#include "Console.h"

StillFiles::State FolderFiles::Probe(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? State::Missing : State::Denied;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return State::Folder;
    if (attributes & FILE_ATTRIBUTE_READONLY) return State::ReadOnly;
    HANDLE probe = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return State::Missing;
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? State::Held : State::Denied;
    }
    CloseHandle(probe);
    return State::File;
}

std::wstring FolderFiles::Replace(const std::wstring& from, const std::wstring& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::wstring();
    const DWORD error = GetLastError();
    // Taken between the probe and the rename: said by what is there now.
    const State now = Probe(to);
    if (now == State::Folder || now == State::Held || now == State::ReadOnly || now == State::Denied)
        return ObstacleWords(now);
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return ObstacleWords(State::Held);
    // A file the probe could open for deletion whose rename the system still refuses (Wine: an
    // immutable file on the Linux side; Windows: a folder's ACL).
    if (error == ERROR_ACCESS_DENIED) return ObstacleWords(State::Denied);
    return L"cannot take its name (" + DescribeHresult(HRESULT_FROM_WIN32(error)) + L")";
}

void FolderFiles::Remove(const std::wstring& path) { DeleteFileW(path.c_str()); }

std::vector<std::wstring> FolderFiles::List(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool FolderFiles::RunLives(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process; else it is there
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
