// The installation's list of the sites that may use the plug-in: the text file "allowed-sites"
// in the folder of the module file, one origin a line:
//
//   https://host            https://host:port        https://*.example.org (its subdomains only)
//   http://localhost[:port] http://127.0.0.1[:port]  (local development)
//   file://                 (local files: tests and the demo)
//
// Host names compare without case; blank lines and lines starting with "#" are ignored; any
// other line is malformed and skipped. The same list serves the page check of the NPAPI side and
// the registration, which writes the https sites as Internet Explorer's allowed domains.
#ifndef TOVU_ALLOWED_SITES_H
#define TOVU_ALLOWED_SITES_H

#include <string>
#include <vector>

// An origin: scheme, host and port, as a page's address gives them or a list line names them.
struct SiteOrigin {
    std::string scheme;  // lower case: "https", "http", "file", ...
    std::string host;  // lower case; empty for file; "*.example.org" for a wildcard entry
    int port = 0;  // the scheme's default port when the address names none; 0 for file
};

struct AllowedSiteEntry {
    SiteOrigin origin;
    std::string text;  // the line as written, without surrounding blanks
    int line = 0;
};

struct AllowedSites {
    std::vector<AllowedSiteEntry> entries;
    // What was wrong with the file or its lines, one message each; the caller logs them.
    std::vector<std::string> problems;
};

// The list file beside the module: the module path's folder + "allowed-sites"; empty when the
// path names no folder.
std::string allowedSitesPath(const std::string& modulePath);

// Reads the list file. A file that is missing or cannot be read gives no entry; on POSIX a file
// that is not a regular file, is owned by neither root nor the user, or is writable by group or
// others is not used either. Each of these, and each malformed line, adds a problem.
AllowedSites readAllowedSites(const std::string& path);

// The lines of a list's text (what readAllowedSites does once it has the file's text).
AllowedSites parseAllowedSites(const std::string& text);

// The origin of a page address ("https://Host:8443/path?q" gives https, host, 8443). An address
// without "//" after its scheme gives the scheme alone (about:, data:, ...); no scheme, all empty.
SiteOrigin originOfUrl(const std::string& url);

// The origin as it is logged: "https://host", "https://host:8443", "file://", "about:".
std::string originText(const SiteOrigin& origin);

// True when an entry of the list allows a page of this origin.
bool isAllowedSite(const AllowedSites& sites, const SiteOrigin& page);

// The https sites of the list as Internet Explorer's AllowedDomains names them: each entry's host
// as written ("www.example.org", "*.example.org"), once each, in the list's order. Local
// development entries (http) and file:// are not among them.
std::vector<std::string> allowedDomainsForRegistration(const AllowedSites& sites);

// What the registration writes below AllowedDomains for the module file at this path: the https
// sites of the list beside it; none when there is no usable list.
std::vector<std::string> allowedDomainsOfModule(const std::string& modulePath);

#endif
