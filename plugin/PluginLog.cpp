#include "PluginLog.h"

#include <windows.h>
#include <shlobj.h>

#include <string.h>
#include <time.h>

#include <fstream>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/folders.h"
#include "compat/text.h"
#endif

#include "log_text.h"
#include "version.h"

namespace {

// The one stream of the process. Lines come from the browser's main thread and from worker
// threads; the lock keeps each line whole and the stream consistent while another thread
// writes, opens or closes it.
struct LogState {
    std::mutex lock;
    std::ofstream file;
    int users = 0;
};

// Never destroyed: a worker may still write while the process exits (every line is flushed as
// it is written).
LogState& logState() {
    static LogState* state = new LogState;
    return *state;
}

#ifdef _WIN32
const char16_t kSeparator = u'\\';
#else
const char16_t kSeparator = u'/';
#endif

struct tm localNow() {
    time_t now = time(nullptr);
    struct tm local = {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

// strftime in the classic locale, whatever locale the browser has set for the process: %X is
// then HH:MM:SS on a 24-hour clock.
std::string formatTime(const struct tm& when, const char* pattern) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&when, pattern);
    return out.str();
}

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Used when the application-data folder cannot be looked up: a folder of the user's own
// account, never a shared one where another user could plant the file.
std::u16string fallbackFolder() {
#ifdef _WIN32
    return u"C:\\vesk\\";
#else
    // The home folder stands in for the system drive's root.
    std::string home = compat::home_folder();
    if (home.empty()) return std::u16string();
    std::u16string wide = compat::to_utf16(home);
    return wide.empty() ? wide : wide + u"/.vesk/";
#endif
}

std::u16string logFolder() {
    WCHAR path[MAX_PATH] = {0};
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK)
        return std::u16string(reinterpret_cast<const char16_t*>(path)) + kSeparator + u"vesk" + kSeparator;
    return fallbackFolder();
}

// The log holds names, certificate subjects and the time of every signing. On POSIX its folder
// and its files are made for their owner only; a Windows profile is private already.
#ifdef _WIN32
void makeFolder(const std::u16string& folder) { CreateDirectoryW(reinterpret_cast<LPCWSTR>(folder.c_str()), nullptr); }

void openFile(const std::u16string& name) {
    logState().file.open(reinterpret_cast<const wchar_t*>(name.c_str()), std::ios::out | std::ios::app);
}
#else
// A file name as the system takes it; empty when it does not convert.
std::string narrowPath(const std::u16string& path) { return compat::from_utf16(CP_UTF8, path); }

void makeFolder(const std::u16string& folder) {
    std::string narrow = narrowPath(folder);
    if (!narrow.empty()) mkdir(narrow.c_str(), 0700);
}

void openFile(const std::u16string& name) {
    std::string narrow = narrowPath(name);
    if (narrow.empty()) return;
    // The stream would create a missing file with the umask's rights: it is made first.
    int fd = open(narrow.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    logState().file.open(narrow, std::ios::out | std::ios::app);
}
#endif

// Called with the lock held.
void openDayFile(const LogPrefix& prefix) {
    std::u16string date = widen(formatTime(localNow(), "_%Y_%m_%d"));
    std::u16string folder = logFolder();
    if (folder.empty()) return;
    // Only the last level; a missing parent makes the open below fail.
    makeFolder(folder);
    logState().file.clear();
    openFile(folder + prefix + date + u".log");
    if (!logState().file.is_open()) return;
    logState().file.clear();
    logState().file << "<<<<< Tovu v" << TOVU_VERSION_TEXT << ">>>>>" << std::endl;
}

const char* tagOf(int level) {
    switch (level) {
    case LogInfo: return "|INFO: ";
    case LogError: return "|ERROR: ";
    case LogDebug: return "|DEBUG: ";
    default: return "";
    }
}

// The escaped form of a caller's text, cut to the line's bound.
std::string logText(const char* text, size_t length) {
    std::string out(kLogTextBound, '\0');
    out.resize(escape_log_text(text, length, &out[0], out.size()));
    return out;
}

}  // namespace

void openLog(LogPrefix prefix) {
    try {
        std::lock_guard<std::mutex> guard(logState().lock);
        ++logState().users;
        // Also retried by later instances when an earlier open failed.
        if (!logState().file.is_open()) openDayFile(prefix);
    } catch (...) {
        // Logging never stops the plug-in.
    }
}

void writeLog(int level, const char* where, int line, std::string text) {
    try {
        std::string stamp = formatTime(localNow(), "%Y-%m-%d %X");
        std::string prefix;
        if (line != -1) {
            const char* place = where ? where : "";
            prefix = "|" + logText(place, strlen(place)) + ":" + std::to_string(line) + " ";
        }
        prefix += tagOf(level);
        std::string whole = stamp + prefix + logText(text.data(), text.size());
        std::lock_guard<std::mutex> guard(logState().lock);
        if (!logState().file.is_open()) return;
        logState().file << whole << std::endl;
    } catch (...) {
        // Logging never stops the plug-in.
    }
}

void closeLog() {
    try {
        std::lock_guard<std::mutex> guard(logState().lock);
        if (logState().users > 0) --logState().users;
        if (logState().users > 0 || !logState().file.is_open()) return;
        logState().file << "<<<<< Tovu end >>>>>" << std::endl;
        logState().file.close();
    } catch (...) {
        // Logging never stops the plug-in.
    }
}
