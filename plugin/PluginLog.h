// The plug-in's diagnostic log: one text file per day in the folder "vesk" under the user's
// application-data folder, shared by every instance in the process and by their worker threads.
#ifndef TOVU_PLUGIN_LOG_H
#define TOVU_PLUGIN_LOG_H

#include <stddef.h>

#include <string>

enum LogLevel {
    LogInfo = 0,  // "|INFO: "
    LogError = 1,  // "|ERROR: "
    LogDebug = 2,  // "|DEBUG: "
};

// The file name's prefix is handed in as wide text, as the shell's folder lookup gives wide text.
typedef std::u16string LogPrefix;

// An instance starts using the log. While no file is open, opens the day's file
// (prefix + "_%Y_%m_%d.log") for appending and writes the banner "<<<<< Tovu v1.4.2.0>>>>>".
// The file stays open while any instance uses it, so that several live instances all log.
void openLog(LogPrefix prefix);

// The most characters of a line's text (and of its place) that reach the file, as in the
// library's log; the rest is cut off.
const size_t kLogTextBound = 1023;

// Appends "%Y-%m-%d %X" (local time), "|where:line " when line is not -1, the level's tag and
// the text, as one whole line. Control characters of where and text are written as escapes
// ("\n", "\t", "\x01"...), and each is cut to kLogTextBound characters. Lost without report
// when no file is open.
void writeLog(int level, const char* where, int line, std::string text);

// An instance stops using the log. The last one writes "<<<<< Tovu end >>>>>" and closes the file.
void closeLog();

#endif
