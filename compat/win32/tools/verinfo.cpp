// Prints the version information of a module file, as the file's properties show it on
// Windows: the fixed versions and the string table of each translation. Usage: verinfo FILE
#include <windows.h>
#include <winver.h>

#include <stdio.h>

#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: verinfo FILE\n");
        return 2;
    }
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &handle);
    std::vector<char> block(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!size || !GetFileVersionInfoA(argv[1], 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len)) {
        fprintf(stderr, "verinfo: %s: no version information (error 0x%08X)\n", argv[1], (unsigned)GetLastError());
        return 1;
    }
    printf("%s\n", argv[1]);
    printf("  file version     %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
           (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
           (unsigned)LOWORD(fixed->dwFileVersionLS));
    printf("  product version  %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwProductVersionMS),
           (unsigned)LOWORD(fixed->dwProductVersionMS), (unsigned)HIWORD(fixed->dwProductVersionLS),
           (unsigned)LOWORD(fixed->dwProductVersionLS));
    WORD* translations = nullptr;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translations), &len))
        len = 0;
    const char* names[] = {"CompanyName",      "FileDescription", "FileVersion",    "InternalName", "LegalCopyright",
                           "OriginalFilename", "ProductName",     "ProductVersion", "MIMEType",     "FileOpenName"};
    for (UINT i = 0; i + 1 < len / 2; i += 2) {
        char table[64];
        snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", translations[i], translations[i + 1]);
        printf("  language %u, code page %u\n", translations[i], translations[i + 1]);
        for (const char* name : names) {
            char path[128];
            snprintf(path, sizeof path, "%s%s", table, name);
            char* text = nullptr;
            UINT n = 0;
            if (VerQueryValueA(block.data(), path, reinterpret_cast<LPVOID*>(&text), &n))
                printf("    %-17s%s\n", name, text);
        }
    }
    return 0;
}
