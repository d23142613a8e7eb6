// Holds a file open the way another program would (an image viewer, an indexer, a virus
// scanner), for the end-to-end tests of files framekeep must not pass off as written:
//     FileHolder PATH read|read-delete
// opens PATH for reading with that sharing (read: others may only read it; read-delete: they
// may also delete it), creating it with a few bytes if it is not there, prints "held" and keeps
// it open until its input ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: FileHolder PATH read|read-delete\n");
        return 2;
    }
    DWORD sharing = FILE_SHARE_READ;
    if (std::wcscmp(argv[2], L"read-delete") == 0) sharing |= FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD written = 0;
        WriteFile(file, "held\n", 5, &written, nullptr);
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    CloseHandle(file);
    return 0;
}
