#include "FB/FactoryBase.h"

#include <vector>

namespace FB {

std::map<std::string, std::string> parseMimeDescription(const std::string& description) {
    std::map<std::string, std::string> out;
    auto split = [](const std::string& text, char sep) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t end = text.find(sep, start);
            parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return parts;
    };
    for (const std::string& entry : split(description, ';')) {
        std::vector<std::string> fields = split(entry, ':');
        if (fields.size() > 2) out[fields[0]] = fields[2];
    }
    return out;
}

std::string FactoryBase::getPluginName(const std::string&) { return pluginProductName(); }

std::string FactoryBase::getPluginDescription(const std::string& mimetype) {
    std::map<std::string, std::string> map = parseMimeDescription(pluginMimeDescription());
    auto it = map.find(mimetype);
    if (it != map.end()) return it->second;
    return map.empty() ? std::string() : map.begin()->second;
}

}  // namespace FB
