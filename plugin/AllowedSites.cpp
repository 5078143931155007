#include "AllowedSites.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cctype>

#if defined(_WIN32)
#include <windows.h>
#include <stdio.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char kFileName[] = "allowed-sites";
// No list of sites is anywhere near this long; a larger file is not read.
const long kMaxFileSize = 1 << 20;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int defaultPort(const std::string& scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return 0;
}

// Letters, digits and inner hyphens, 1 to 63 characters.
bool validLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

bool validHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = host.find('.', start);
        if (!validLabel(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// Decimal 1 to 65535; -1 otherwise.
int parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return -1;
    int port = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : -1;
}

// One list line that is neither blank nor a comment; false when it is malformed.
bool parseEntry(const std::string& text, SiteOrigin& out) {
    size_t separator = text.find("://");
    if (separator == std::string::npos) return false;
    out.scheme = lower(text.substr(0, separator));
    std::string rest = text.substr(separator + 3);
    if (out.scheme == "file") {
        out.host.clear();
        out.port = 0;
        return rest.empty();
    }
    if (out.scheme != "https" && out.scheme != "http") return false;

    std::string host = rest;
    out.port = defaultPort(out.scheme);
    size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        out.port = parsePort(rest.substr(colon + 1));
        if (out.port < 0) return false;
    }
    host = lower(host);
    if (out.scheme == "http") {
        // Plain http only for a server on this machine.
        out.host = host;
        return host == "localhost" || host == "127.0.0.1";
    }
    bool wildcard = host.compare(0, 2, "*.") == 0;
    if (!validHostName(wildcard ? host.substr(2) : host)) return false;
    out.host = host;
    return true;
}

bool hostMatches(const std::string& pattern, const std::string& host) {
    if (pattern.compare(0, 2, "*.") != 0) return pattern == host;
    // "*.example.org": a name ending in ".example.org", not example.org itself.
    const std::string suffix = pattern.substr(1);
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The whole file into text; false with a problem when it must not be used.
bool readListFile(const std::string& path, std::string& text, std::vector<std::string>& problems) {
    if (path.empty()) {
        problems.push_back("Allowed sites: no list, the module's folder is not known");
        return false;
    }
#if defined(_WIN32)
    int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? length : 1, L'\0');
    if (length <= 0 || !MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length)) {
        problems.push_back("Allowed sites: cannot read " + path);
        return false;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problems.push_back("Allowed sites: no list at " + path);
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problems.push_back("Allowed sites: not a regular file, not used: " + path);
        return false;
    }
    FILE* file = _wfopen(wide.c_str(), L"rb");
    if (!file) {
        problems.push_back("Allowed sites: cannot read " + path);
        return false;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= static_cast<size_t>(kMaxFileSize))
        text.append(buffer, n);
    fclose(file);
#else
    // Opened first and judged by what was opened, so that the file cannot be swapped in between;
    // without blocking, in case the name is a pipe.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problems.push_back(errno == ENOENT ? "Allowed sites: no list at " + path
                                           : "Allowed sites: cannot read " + path + ": " + strerror(errno));
        return false;
    }
    struct stat st;
    std::string refusal;
    if (fstat(fd, &st) != 0) refusal = "cannot read";
    else if (!S_ISREG(st.st_mode)) refusal = "not a regular file";
    else if (st.st_uid != 0 && st.st_uid != geteuid()) refusal = "owned by another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) refusal = "writable by group or others";
    if (refusal.empty()) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) != 0 && text.size() <= static_cast<size_t>(kMaxFileSize)) {
            if (n < 0) {
                if (errno == EINTR) continue;
                refusal = "cannot read";
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (!refusal.empty()) {
        problems.push_back("Allowed sites: " + refusal + ", not used: " + path);
        return false;
    }
#endif
    if (text.size() > static_cast<size_t>(kMaxFileSize)) {
        problems.push_back("Allowed sites: file too large, not used: " + path);
        return false;
    }
    return true;
}

}  // namespace

std::string allowedSitesPath(const std::string& modulePath) {
    // Never a file of the process's current folder: without the module's folder there is no list.
    size_t slash = modulePath.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    return modulePath.substr(0, slash + 1) + kFileName;
}

AllowedSites parseAllowedSites(const std::string& text) {
    AllowedSites sites;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') continue;
        AllowedSiteEntry entry;
        if (!parseEntry(line, entry.origin)) {
            sites.problems.push_back("Allowed sites: malformed line " + std::to_string(number) + " skipped: " + line);
            continue;
        }
        entry.text = line;
        entry.line = number;
        sites.entries.push_back(entry);
    }
    return sites;
}

AllowedSites readAllowedSites(const std::string& path) {
    std::string text;
    std::vector<std::string> problems;
    if (!readListFile(path, text, problems)) {
        AllowedSites none;
        none.problems = problems;
        return none;
    }
    return parseAllowedSites(text);
}

SiteOrigin originOfUrl(const std::string& url) {
    SiteOrigin origin;
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return origin;
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return origin;
    }
    origin.scheme = lower(url.substr(0, colon));
    origin.port = -1;  // no authority: matches no entry but file's
    if (url.compare(colon + 1, 2, "//") != 0) return origin;

    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority;
    std::string port;
    size_t bracket = authority.rfind(']');
    size_t portColon = authority.rfind(':');
    if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    origin.host = lower(host);
    origin.port = port.empty() ? defaultPort(origin.scheme) : parsePort(port);
    return origin;
}

std::string originText(const SiteOrigin& origin) {
    if (origin.scheme.empty()) return "(unknown)";
    if (origin.scheme == "file") return "file://" + origin.host;
    if (origin.host.empty() && origin.port <= 0) return origin.scheme + ":";
    std::string text = origin.scheme + "://" + origin.host;
    if (origin.port != defaultPort(origin.scheme)) text += ":" + std::to_string(origin.port);
    return text;
}

bool isAllowedSite(const AllowedSites& sites, const SiteOrigin& page) {
    const std::string host = lower(page.host);
    for (const AllowedSiteEntry& entry : sites.entries) {
        const SiteOrigin& allowed = entry.origin;
        if (allowed.scheme != lower(page.scheme)) continue;
        if (allowed.scheme == "file") {
            if (host.empty()) return true;
            continue;
        }
        if (page.port == allowed.port && hostMatches(allowed.host, host)) return true;
    }
    return false;
}

std::vector<std::string> allowedDomainsForRegistration(const AllowedSites& sites) {
    std::vector<std::string> domains;
    for (const AllowedSiteEntry& entry : sites.entries) {
        if (entry.origin.scheme != "https") continue;
        if (std::find(domains.begin(), domains.end(), entry.origin.host) == domains.end())
            domains.push_back(entry.origin.host);
    }
    return domains;
}

std::vector<std::string> allowedDomainsOfModule(const std::string& modulePath) {
    return allowedDomainsForRegistration(readAllowedSites(allowedSitesPath(modulePath)));
}
