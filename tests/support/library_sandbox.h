// A private key store, application-data folder and runtime folder for a test that calls the
// signing library: containers made with cspadmin, the library's log read back.
// cspadmin() needs CSPADMIN defined as the path of the cspadmin program.
#ifndef TESTS_SUPPORT_LIBRARY_SANDBOX_H
#define TESTS_SUPPORT_LIBRARY_SANDBOX_H

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

class LibrarySandbox {
protected:
    TempDir m_tmp;
    ScopedEnv m_store{"GOSTCSP_STORE", m_tmp / "store"};
    ScopedEnv m_appdata{"APPDATA", m_tmp / "appdata"};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_tmp / "run"};
    ScopedEnv m_acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");

    LibrarySandbox() {
        mkdir((m_tmp / "appdata").c_str(), 0700);
        mkdir((m_tmp / "run").c_str(), 0700);
    }

#ifdef CSPADMIN
    // Runs cspadmin with these arguments; it must succeed. Returns what it printed.
    std::string cspadmin(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {CSPADMIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(0, run_program(argv, {}, &out)) << out;
        return out;
    }
#endif

    // The messages of the library's log lines written since the last call (time prefix dropped).
    std::vector<std::string> take_log() {
        std::vector<std::string> lines;
        std::string folder = m_tmp / "appdata/vesk";
        for (const auto& file : list_dir(folder)) {
            if (file.compare(0, 9, "liborvex_") != 0) continue;
            for (const auto& line : split_lines(read_file(folder + "/" + file))) lines.push_back(line.substr(11));
            unlink((folder + "/" + file).c_str());
        }
        return lines;
    }
};

// Library log lines by level, as take_log gives them.
inline std::string D(const std::string& m) { return "[  DEBUG  ]: " + m; }
inline std::string I(const std::string& m) { return "[  INFO   ]: " + m; }
inline std::string E(const std::string& m) { return "[  ERROR  ]: " + m; }

}  // namespace testing_support

#endif
