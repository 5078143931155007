// The installation's list of allowed sites, and the check of the page's site in front of every
// script member, without a browser (the pages in QtWebKit are in sites_test.sh).
#include "AllowedSites.h"
#include "TovuAPI.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FB/exceptions.h"
#include "plugin_fixture.h"

using namespace plugin_testing;

namespace {

const char kRefused[] = "This site is not allowed to use the plug-in";

// ---------------------------------------------------------------- the list's lines

TEST(AllowedSitesList, AcceptedFormsAndMalformedLines) {
    const struct {
        const char* line;
        bool accepted;
        const char* scheme;
        const char* host;
        int port;
    } cases[] = {
        {"https://sign.example.org", true, "https", "sign.example.org", 443},
        {"https://sign.example.org:8443", true, "https", "sign.example.org", 8443},
        {"HTTPS://Sign.Example.ORG", true, "https", "sign.example.org", 443},
        {"  https://sign.example.org \t\r", true, "https", "sign.example.org", 443},
        {"https://*.example.org", true, "https", "*.example.org", 443},
        {"https://*.example.org:9443", true, "https", "*.example.org", 9443},
        {"https://10.0.0.5", true, "https", "10.0.0.5", 443},
        {"http://localhost", true, "http", "localhost", 80},
        {"http://localhost:8080", true, "http", "localhost", 8080},
        {"http://127.0.0.1:65535", true, "http", "127.0.0.1", 65535},
        {"file://", true, "file", "", 0},
        {"FILE://", true, "file", "", 0},
        // Malformed: skipped.
        {"http://sign.example.org", false, "", "", 0},  // plain http only on this machine
        {"http://*.localhost", false, "", "", 0},
        {"sign.example.org", false, "", "", 0},
        {"https://", false, "", "", 0},
        {"https://sign.example.org/", false, "", "", 0},
        {"https://sign.example.org/path", false, "", "", 0},
        {"https://sign.example.org:", false, "", "", 0},
        {"https://sign.example.org:0", false, "", "", 0},
        {"https://sign.example.org:65536", false, "", "", 0},
        {"https://sign.example.org:443x", false, "", "", 0},
        {"https://user@sign.example.org", false, "", "", 0},
        {"https://*", false, "", "", 0},
        {"https://*.", false, "", "", 0},
        {"https://a.*.example.org", false, "", "", 0},
        {"https://*example.org", false, "", "", 0},
        {"https://-bad.example.org", false, "", "", 0},
        {"https://sign..example.org", false, "", "", 0},
        {"https://sign example.org", false, "", "", 0},
        {"https://[::1]", false, "", "", 0},
        {"ftp://sign.example.org", false, "", "", 0},
        {"file:///home/user", false, "", "", 0},
        {"https://sign.example.org # the signing site", false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        AllowedSites sites = parseAllowedSites(c.line);
        if (!c.accepted) {
            EXPECT_TRUE(sites.entries.empty());
            ASSERT_EQ(1u, sites.problems.size());
            EXPECT_NE(std::string::npos, sites.problems[0].find("malformed line 1")) << sites.problems[0];
            continue;
        }
        EXPECT_TRUE(sites.problems.empty());
        ASSERT_EQ(1u, sites.entries.size());
        EXPECT_EQ(c.scheme, sites.entries[0].origin.scheme);
        EXPECT_EQ(c.host, sites.entries[0].origin.host);
        EXPECT_EQ(c.port, sites.entries[0].origin.port);
    }
}

TEST(AllowedSitesList, CommentsBlanksAndLineNumbers) {
    AllowedSites sites = parseAllowedSites(
        "# sites of the installation\r\n"
        "\r\n"
        "https://sign.example.org\r\n"
        "   # an indented comment\n"
        "not a site\n"
        "\t\n"
        "https://*.bank.example\n"
        "https://sign.example.org:70000");
    ASSERT_EQ(2u, sites.entries.size());
    EXPECT_EQ(3, sites.entries[0].line);
    EXPECT_EQ("https://*.bank.example", sites.entries[1].text);
    EXPECT_EQ(7, sites.entries[1].line);
    ASSERT_EQ(2u, sites.problems.size());
    EXPECT_EQ("Allowed sites: malformed line 5 skipped: not a site", sites.problems[0]);
    EXPECT_EQ("Allowed sites: malformed line 8 skipped: https://sign.example.org:70000", sites.problems[1]);
}

// ---------------------------------------------------------------- pages against the list

TEST(AllowedSitesList, PagesJudgedByTheirOrigin) {
    AllowedSites sites = parseAllowedSites(
        "https://sign.example.org\n"
        "https://sign.example.org:8443\n"
        "https://*.bank.example\n"
        "http://localhost:8080\n"
        "http://127.0.0.1\n");
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://sign.example.org/page.html?x=1#top", true},
        {"https://SIGN.Example.org/", true},
        {"https://sign.example.org:443/", true},
        {"https://user:password@sign.example.org/", true},
        {"https://sign.example.org:8443/", true},
        {"https://sign.example.org:9443/", false},
        {"http://sign.example.org/", false},
        {"https://other.example.org/", false},
        {"https://sign.example.org.evil.example/", false},
        {"https://evilsign.example.org/", false},
        {"https://online.bank.example/", true},
        {"https://a.b.bank.example/", true},
        {"https://bank.example/", false},
        {"https://evilbank.example/", false},
        {"https://online.bank.example:8443/", false},
        {"http://localhost:8080/", true},
        {"http://localhost/", false},
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:8080/", false},
        {"file:///home/user/page.html", false},
        {"about:blank", false},
        {"", false},
        {"https://sign.example.org:bad/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.allowed, isAllowedSite(sites, originOfUrl(c.url)));
    }
    EXPECT_TRUE(isAllowedSite(parseAllowedSites("file://"), originOfUrl("file:///home/user/page.html")));
    EXPECT_FALSE(isAllowedSite(parseAllowedSites("file://"), originOfUrl("file://server/share/page.html")));
    EXPECT_FALSE(isAllowedSite(parseAllowedSites(""), originOfUrl("https://sign.example.org/")));
}

TEST(AllowedSitesList, OriginsAsLogged) {
    const struct {
        const char* url;
        const char* text;
    } cases[] = {
        {"https://Sign.Example.org/page", "https://sign.example.org"},
        {"https://sign.example.org:443/", "https://sign.example.org"},
        {"https://sign.example.org:8443/", "https://sign.example.org:8443"},
        {"http://127.0.0.1:8001/plugin/page.html", "http://127.0.0.1:8001"},
        {"file:///tmp/page.html", "file://"},
        {"about:blank", "about:"},
        {"", "(unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, originText(originOfUrl(c.url))) << c.url;
}

TEST(AllowedSitesList, DomainsForInternetExplorer) {
    AllowedSites sites = parseAllowedSites(
        "https://Sign.Example.org\n"
        "https://sign.example.org:8443\n"
        "https://*.bank.example\n"
        "http://localhost:8080\n"
        "http://127.0.0.1\n"
        "file://\n");
    EXPECT_EQ((std::vector<std::string>{"sign.example.org", "*.bank.example"}), allowedDomainsForRegistration(sites));
    EXPECT_TRUE(allowedDomainsForRegistration(parseAllowedSites("file://\n")).empty());

    TempDir dir;
    EXPECT_TRUE(allowedDomainsOfModule(dir / "npTovu.dll").empty()) << "no list, no domain";
    write_file(dir / "allowed-sites", "https://*.bank.example\nhttp://localhost\n");
    chmod((dir / "allowed-sites").c_str(), 0644);
    EXPECT_EQ(std::vector<std::string>{"*.bank.example"}, allowedDomainsOfModule(dir / "npTovu.dll"));
}

TEST(AllowedSitesList, BesideTheModule) {
    EXPECT_EQ("/opt/vesk/allowed-sites", allowedSitesPath("/opt/vesk/npTovu.so"));
    EXPECT_EQ("C:\\Program Files\\vesk\\allowed-sites", allowedSitesPath("C:\\Program Files\\vesk\\npTovu.dll"));
    EXPECT_EQ("", allowedSitesPath(""));
    EXPECT_EQ("", allowedSitesPath("npTovu.so"));
    AllowedSites none = readAllowedSites("");
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(std::vector<std::string>{"Allowed sites: no list, the module's folder is not known"}, none.problems);
}

// ---------------------------------------------------------------- the file's rules

class AllowedSitesFile : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_path = m_dir / "allowed-sites";

    void SetUp() override { write_file(m_path, "https://sign.example.org\n"); }
    AllowedSites read() { return readAllowedSites(m_path); }
    void expectUnused(const char* reason) {
        AllowedSites sites = read();
        EXPECT_TRUE(sites.entries.empty());
        ASSERT_EQ(1u, sites.problems.size());
        EXPECT_NE(std::string::npos, sites.problems[0].find(reason)) << sites.problems[0];
        EXPECT_NE(std::string::npos, sites.problems[0].find(m_path)) << sites.problems[0];
    }
};

TEST_F(AllowedSitesFile, ReadWhenOwnedByTheUserAndWritableByNobodyElse) {
    for (mode_t mode : {0644, 0600, 0444, 0400, 0755}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, chmod(m_path.c_str(), mode));
        AllowedSites sites = read();
        EXPECT_EQ(1u, sites.entries.size());
        EXPECT_TRUE(sites.problems.empty());
    }
}

TEST_F(AllowedSitesFile, WritableByGroupOrOthersIsNotUsed) {
    for (mode_t mode : {0664, 0646, 0666, 0620}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, chmod(m_path.c_str(), mode));
        expectUnused("writable by group or others");
    }
}

TEST_F(AllowedSitesFile, OwnedByAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(0, chmod(m_path.c_str(), 0644));
    ASSERT_EQ(0, chown(m_path.c_str(), 65534, 65534));
    expectUnused("owned by another user");
}

TEST_F(AllowedSitesFile, NoFileOrNoRegularFileAllowsNothing) {
    ASSERT_EQ(0, unlink(m_path.c_str()));
    expectUnused("no list at");
    ASSERT_EQ(0, mkdir(m_path.c_str(), 0755));
    expectUnused("not a regular file");
    ASSERT_EQ(0, rmdir(m_path.c_str()));
    ASSERT_EQ(0, mkfifo(m_path.c_str(), 0644));
    expectUnused("not a regular file");  // and does not wait for a writer
}

TEST_F(AllowedSitesFile, ALinkToAGoodFileIsTheFile) {
    ASSERT_EQ(0, chmod(m_path.c_str(), 0644));
    std::string link = m_dir / "link";
    ASSERT_EQ(0, symlink(m_path.c_str(), link.c_str()));
    EXPECT_EQ(1u, readAllowedSites(link).entries.size());
    ASSERT_EQ(0, chmod(m_path.c_str(), 0666));
    EXPECT_TRUE(readAllowedSites(link).entries.empty());
}

// ---------------------------------------------------------------- the check of the instance

class SiteCheckTest : public PluginTest {
protected:
    boost::shared_ptr<FakeHost> m_host = boost::make_shared<FakeHost>();

    // An instance on a page of this address, read from its window's location.
    boost::shared_ptr<Tovu> onPage(const std::string& url) {
        auto window = boost::make_shared<FakeObject>(m_host);
        auto location = boost::make_shared<FakeObject>(m_host);
        location->props["href"] = url;
        window->props["location"] = FB::JSObjectPtr(location);
        m_host->window = window;
        auto plugin = makeUnjudged();
        plugin->setHost(m_host);
        return plugin;
    }
    // The log without the lines of every instance's life.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const std::string& line : logLines())
            if (line.compare(0, 5, "<<<<<") != 0 && line != "|INFO: Creating Tovu" && line != "|INFO: Destroying Tovu")
                out.push_back(line);
        return out;
    }
    bool libraryLogged() {
        for (const std::string& name : list_dir(m_tmp / "appdata/vesk"))
            if (name.compare(0, 9, "liborvex_") == 0) return true;
        return false;
    }
};

TEST_F(SiteCheckTest, AListedPageIsServedAndLogsNothingMore) {
    auto plugin = onPage("https://SIGNING.example/orders/sign.html");
    EXPECT_TRUE(plugin->siteAllowed());
    EXPECT_EQ("1.4.2.0", plugin->rootScriptObject()->GetProperty("version").convert_cast<std::string>());
    EXPECT_EQ(0, plugin->rootScriptObject()->Invoke("getStatus", {}).cast<int>());
    EXPECT_EQ(std::vector<std::string>{"|INFO: Creating JSAPI"}, messages());
}

TEST_F(SiteCheckTest, AnUnlistedPageGetsTheExceptionFromEveryMember) {
    auto plugin = onPage("https://elsewhere.example/");
    FB::JSAPIPtr api = plugin->rootScriptObject();
    auto function = boost::make_shared<FakeObject>(m_host);
    bool called = false;
    function->body = [&called](const std::string&, const FB::VariantList&) {
        called = true;
        return FB::variant();
    };
    FB::JSObjectPtr callback = function;
    const std::string name = "HDIMAGE\\\\nobody";
    const struct {
        const char* member;
        FB::VariantList args;
    } calls[] = {
        {"enumReaders", {}},
        {"enumContainers", {}},
        {"getContainerFromReader", {std::string("Reader 0")}},
        {"getCertificate", {name}},
        {"signData", {name, std::string("1234"), std::string("00"), 0}},
        {"AddSignature", {name, std::string("1234"), std::string("x")}},
        {"verifySignature", {std::string("00"), std::string("00"), 0}},
        {"verifyCosigned", {std::string("00"), std::string("00"), 0}},
        {"getStatus", {}},
        {"enumContainersAsync", {callback}},
        {"getContainerFromReaderAsync", {callback, std::string("Reader 0")}},
        {"signDataAsync", {callback, name, std::string("1234"), std::string("00"), 0}},
        // Before the arguments are looked at: none, too many, ones that do not convert.
        {"signData", {}},
        {"signDataAsync", {FB::variant(1), FB::variant(), FB::variant(), FB::variant(), std::string("x"), 7}},
        {"getCertificate", {FB::variant()}},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.member);
        try {
            api->Invoke(c.member, c.args);
            ADD_FAILURE() << "no exception";
        } catch (const FB::script_error& e) {
            EXPECT_STREQ(kRefused, e.what());
        }
    }
    for (auto access : {0, 1}) {
        try {
            if (access) api->SetProperty("version", std::string("9"));
            else api->GetProperty("version");
            ADD_FAILURE() << "no exception from version";
        } catch (const FB::script_error& e) {
            EXPECT_STREQ(kRefused, e.what());
        }
    }
    // The kit's own members answer as before.
    EXPECT_EQ("<JSAPI-Auto Javascript Object>", api->Invoke("toString", {}).convert_cast<std::string>());
    EXPECT_TRUE(api->GetProperty("valid").convert_cast<bool>());
    EXPECT_EQ("<JSAPI-Auto Javascript Object>", api->GetProperty("value").convert_cast<std::string>());
    api->Invoke("setAttribute", {std::string("a"), 5});
    EXPECT_EQ(5, api->Invoke("getAttribute", {std::string("a")}).convert_cast<int>());

    // No worker ran: nothing posted, no callback, the library never entered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_host->runPosted();
    EXPECT_FALSE(called);
    EXPECT_FALSE(libraryLogged());
    std::vector<std::string> expected = {"|INFO: Creating JSAPI",
                                         "|ERROR: Site not allowed: https://elsewhere.example"};
    EXPECT_EQ(expected, messages());
}

TEST_F(SiteCheckTest, TheAddressIsLearntOnceAndJudgedAtFirstUse) {
    auto plugin = onPage("https://elsewhere.example/");
    plugin->setPageUrl(kListedPage);
    plugin->setHost(m_host);
    EXPECT_FALSE(plugin->siteAllowed());
    writeSiteList("https://elsewhere.example\n");
    EXPECT_FALSE(plugin->siteAllowed()) << "judged once";

    // The page before the module path, and the list only then: what counts is the first use.
    writeSiteList("");
    auto listed = boost::dynamic_pointer_cast<Tovu>(sharedPluginFactory()->makePluginObject("application/x-tovu"));
    listed->setPageUrl(kListedPage);
    m_host->window.reset();
    listed->setHost(m_host);
    listed->setFSPath(m_tmp / "module/npTovu.so");
    writeSiteList("https://signing.example\n");
    EXPECT_TRUE(listed->siteAllowed());

    // A host that has its window only later (Internet Explorer's control before its client
    // site): the address is read at the first use.
    auto later = makeUnjudged();
    later->setHost(m_host);
    auto window = boost::make_shared<FakeObject>(m_host);
    auto location = boost::make_shared<FakeObject>(m_host);
    location->props["href"] = std::string(kListedPage);
    window->props["location"] = FB::JSObjectPtr(location);
    m_host->window = window;
    EXPECT_TRUE(later->siteAllowed());
    EXPECT_EQ(std::vector<std::string>{"|ERROR: Site not allowed: https://elsewhere.example"}, messages());
}

TEST_F(SiteCheckTest, NoPageAddressNoListOrABadListAllowsNothing) {
    m_host->window.reset();
    auto noWindow = makeUnjudged();
    noWindow->setHost(m_host);
    EXPECT_FALSE(noWindow->siteAllowed());
    EXPECT_EQ(std::vector<std::string>{"|ERROR: Site not allowed: (unknown)"}, messages());

    writeSiteList("https://signing.example\nhttps://bad host\n");
    chmod(siteList().c_str(), 0666);
    EXPECT_FALSE(onPage(kListedPage)->siteAllowed());
    writeSiteList("https://bad host\nhttps://signing.example\n");
    EXPECT_TRUE(onPage(kListedPage)->siteAllowed());
    unlink(siteList().c_str());
    EXPECT_FALSE(onPage(kListedPage)->siteAllowed());
    std::vector<std::string> lines = messages();
    std::vector<std::string> expected = {
        "|ERROR: Site not allowed: (unknown)",
        "|ERROR: Allowed sites: writable by group or others, not used: " + siteList(),
        "|ERROR: Site not allowed: https://signing.example",
        "|ERROR: Allowed sites: malformed line 1 skipped: https://bad host",
        "|ERROR: Allowed sites: no list at " + siteList(),
        "|ERROR: Site not allowed: https://signing.example",
    };
    EXPECT_EQ(expected, lines);
}

}  // namespace
