// What the plug-in's tests share: a host and page objects of the test's own, and a private
// application-data folder from which the plug-in log is read back.
#ifndef TESTS_PLUGIN_FIXTURE_H
#define TESTS_PLUGIN_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "FB/BrowserHost.h"
#include "FB/JSObject.h"
#include "PluginFactory.h"
#include "Tovu.h"
#include "fake_browser_host.h"
#include "library_sandbox.h"
#include "test_support.h"

namespace plugin_testing {

using namespace testing_support;

using testing_support::FakeHost;
using testing_support::FakeObject;

// Every test has its own application-data folder; the log goes to its "vesk" folder.
class PluginTest : public ::testing::Test, protected LibrarySandbox {
protected:
    // The page of the tests' instances, of a site that the list beside their module allows.
    static constexpr const char* kListedPage = "https://signing.example/sign.html";

    PluginTest() {
        mkdir((m_tmp / "module").c_str(), 0755);
        writeSiteList("# the tests' signing site\nhttps://signing.example\n");
    }

    // The list file beside the instances' module, written afresh, mode 0644.
    void writeSiteList(const std::string& text) {
        unlink(siteList().c_str());
        write_file(siteList(), text);
        chmod(siteList().c_str(), 0644);
    }
    std::string siteList() { return m_tmp / "module/allowed-sites"; }

    // The plug-in's files; the signing library writes its own beside them.
    std::vector<std::string> logFiles() {
        std::vector<std::string> files;
        for (const std::string& name : list_dir(m_tmp / "appdata/vesk"))
            if (name.compare(0, 5, "tovu_") == 0) files.push_back(name);
        return files;
    }

    // The log's lines, message lines without their time stamp.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
        for (const std::string& file : logFiles()) {
            EXPECT_TRUE(std::regex_match(file, std::regex("tovu_\\d{4}_\\d{2}_\\d{2}\\.log"))) << file;
            for (const std::string& line : split_lines(read_file(m_tmp / "appdata/vesk/" + file))) {
                std::smatch m;
                lines.push_back(std::regex_search(line, m, stamp) ? line.substr(19) : line);
            }
        }
        return lines;
    }

    // An instance of the module in the test's module folder that has not yet learnt its page.
    boost::shared_ptr<Tovu> makeUnjudged(const std::string& mimetype = "application/x-tovu") {
        auto plugin = boost::dynamic_pointer_cast<Tovu>(sharedPluginFactory()->makePluginObject(mimetype));
        if (plugin) plugin->setFSPath(m_tmp / "module/npTovu.so");
        return plugin;
    }
    // An instance serving the listed page.
    boost::shared_ptr<Tovu> make(const std::string& mimetype = "application/x-tovu") {
        auto plugin = makeUnjudged(mimetype);
        if (plugin) plugin->setPageUrl(kListedPage);
        return plugin;
    }
};

}  // namespace plugin_testing

#endif
