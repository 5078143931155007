#include "log.h"

#include "log_text.h"

#include <windows.h>
#include <shlobj.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/folders.h"
#endif

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

const size_t kMessageArea = 1024;  // 1023 characters and the terminating zero
const size_t kPrefixLength = 11;  // "HH:MM:SS > "
const size_t kTagLength = 13;

const char* level_tag(int level) {
    switch (level) {
    case LOG_DEBUG: return "[  DEBUG  ]: ";
    case LOG_INFO: return "[  INFO   ]: ";
    case LOG_WARNING: return "[ WARNING ]: ";
    case LOG_ERROR: return "[  ERROR  ]: ";
    default: return "[ DEFAULT ]: ";
    }
}

void format_area(char (&area)[kMessageArea], const char* format, va_list args) {
    memset(area, 0, sizeof area);
    vsnprintf(area, sizeof area, format, args);
}

// The time prefix and the file name are written by hand: with sixteen lines a call, printf's
// parsing of their formats is a measurable part of a line. A field outside its range (localtime
// gives none) takes the printf form.
bool two_digits(int value) { return value >= 0 && value <= 99; }

char* put_two_digits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "%02d:%02d:%02d > " into out, which has room for kPrefixLength + 1; returns the length.
size_t time_prefix(const struct tm& t, char* out) {
    if (!two_digits(t.tm_hour) || !two_digits(t.tm_min) || !two_digits(t.tm_sec)) {
        snprintf(out, kPrefixLength + 1, "%02d:%02d:%02d > ", t.tm_hour, t.tm_min, t.tm_sec);
        return strlen(out);
    }
    char* p = put_two_digits(out, t.tm_hour);
    *p++ = ':';
    p = put_two_digits(p, t.tm_min);
    *p++ = ':';
    p = put_two_digits(p, t.tm_sec);
    memcpy(p, " > ", 4);
    return kPrefixLength;
}

// "liborvex_%02d_%02d_%04d.log" with day, month and year.
void file_name(const struct tm& t, char (&out)[64]) {
    int day = t.tm_mday, month = t.tm_mon + 1, year = t.tm_year + 1900;
    if (!two_digits(day) || !two_digits(month) || year < 0 || year > 9999) {
        snprintf(out, sizeof out, "liborvex_%02d_%02d_%04d.log", day, month, year);
        return;
    }
    memcpy(out, "liborvex_", 9);
    char* p = put_two_digits(out + 9, day);
    *p++ = '_';
    p = put_two_digits(p, month);
    *p++ = '_';
    for (int i = 3; i >= 0; --i, year /= 10) p[i] = static_cast<char>('0' + year % 10);
    memcpy(p + 4, ".log", 5);
}

// Used when the application-data folder cannot be looked up: a folder of the user's own,
// never a shared one where another user could plant the file.
std::string fallback_folder() {
#ifdef _WIN32
    return "c:\\vesk";
#else
    // The home folder stands in for the system drive's root.
    std::string home = compat::home_folder();
    return home.empty() ? home : home + "/.vesk";
#endif
}

// One whole line in one write at the end of the file, so that lines written by several
// threads or processes at the same moment never split or interleave.
#ifdef _WIN32
// Windows appends each write on a FILE_APPEND_DATA handle whole at the end of the file. Wine
// does not: it writes at the size it last saw, so that two threads' lines can land on one
// another. Within the process the lines are therefore appended one at a time.
SRWLOCK append_lock = SRWLOCK_INIT;
#endif

bool append_line(const std::string& path, const char* line, size_t length) {
#ifdef _WIN32
    // The file is text: line ends are CR LF.
    char text[2 * (kPrefixLength + kTagLength + kMessageArea)];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (line[i] == '\n') text[n++] = '\r';
        text[n++] = line[i];
    }
    AcquireSRWLockExclusive(&append_lock);
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        ReleaseSRWLockExclusive(&append_lock);
        return false;
    }
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(n), &written, NULL);
    CloseHandle(file);
    ReleaseSRWLockExclusive(&append_lock);
    return true;
#else
    // The log holds names, certificate subjects and the time of every signing: for its owner only.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ssize_t written = write(fd, line, length);
    (void)written;
    close(fd);
    return true;
#endif
}

// Creates the log folder when it is missing; true when it is there afterwards. On POSIX it is
// made for its owner only (a Windows profile is private already).
bool make_folder(const std::string& folder) {
    SetLastError(0);
#ifdef _WIN32
    return CreateDirectoryA(folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
#else
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
#endif
}

}  // namespace

void log_write(int level, const char* format, ...) {
    time_t now = time(NULL);
    struct tm local;
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) memset(&local, 0, sizeof local);
#else
    if (!localtime_r(&now, &local)) memset(&local, 0, sizeof local);
#endif

    char line[kPrefixLength + kTagLength + kMessageArea + 1];
    size_t length = time_prefix(local, line);
    memcpy(line + length, level_tag(level), kTagLength);
    length += kTagLength;

    char message[kMessageArea];
    va_list args;
    va_start(args, format);
    format_area(message, format, args);
    va_end(args);
    // Control characters of the caller's values are escaped; the message stays within 1023.
    length += escape_log_text(message, strlen(message), line + length, kMessageArea - 1);
    line[length++] = '\n';

    char name[64];
    file_name(local, name);

    try {
        std::string path = log_directory();
        path += name;
        if (append_line(path, line, length)) fwrite(line, 1, length, stdout);
    } catch (...) {
        // The log never fails towards its caller.
    }
}

std::string log_directory() {
    char path[MAX_PATH];
    memset(path, 0, sizeof path);
    std::string folder;
    HRESULT hr = SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path);
    if (SUCCEEDED(hr)) {
        path[MAX_PATH - 1] = '\0';
        size_t length = strlen(path);
        // Room for the separator and the file name that log_write puts behind it.
        folder.reserve(length + 64);
        folder.append(path, length);
        folder += kSeparator;
        folder += "vesk";
    } else {
        folder = fallback_folder();
        if (folder.empty()) return folder;
    }
    if (!make_folder(folder)) return std::string();
    folder += kSeparator;
    return folder;
}

std::string format_string(const char* format, ...) {
    char area[kMessageArea];
    va_list args;
    va_start(args, format);
    format_area(area, format, args);
    va_end(args);
    return std::string(area);
}
