// Compiles the VERSIONINFO statement of a resource script (the one a Windows build hands to
// the resource compiler) into the binary VS_VERSIONINFO block. Other statements are skipped.
// The script is read as UTF-8, after the C preprocessor has run over it: preprocessor lines
// left in it (#pragma) are skipped. Usage: rcversion SCRIPT.rc BLOCK.bin
#include "compat/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Token {
    enum Kind { word, number, text, punct, end } kind;
    std::string s;
    uint32_t n = 0;
    int line = 0;
};

[[noreturn]] void fail(int line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

std::vector<Token> tokenize(const std::string& src) {
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    bool line_start = true;
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            line_start = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (line_start && c == '#') {  // preprocessor line
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        line_start = false;
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            size_t e = src.find("*/", i + 2);
            if (e == std::string::npos) fail(line, "unterminated comment");
            for (size_t k = i; k < e; ++k) line += src[k] == '\n';
            i = e + 2;
            continue;
        }
        Token t{Token::end, "", 0, line};
        if (c == '"') {
            t.kind = Token::text;
            ++i;
            for (;;) {
                if (i >= src.size()) fail(line, "unterminated string");
                char d = src[i++];
                if (d == '"') {
                    if (i < src.size() && src[i] == '"') {
                        t.s += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (d == '\\' && i < src.size()) {
                    char e = src[i++];
                    switch (e) {
                    case 'n': t.s += '\n'; break;
                    case 't': t.s += '\t'; break;
                    case 'r': t.s += '\r'; break;
                    case '0': t.s += '\0'; break;
                    case '\\': t.s += '\\'; break;
                    case '"': t.s += '"'; break;
                    default: t.s += '\\'; t.s += e;
                    }
                    continue;
                }
                if (d == '\n') fail(line, "newline in string");
                t.s += d;
            }
        } else if (isdigit(static_cast<unsigned char>(c))) {
            t.kind = Token::number;
            size_t e = i;
            while (e < src.size() && isalnum(static_cast<unsigned char>(src[e]))) ++e;
            std::string lit = src.substr(i, e - i);
            while (!lit.empty() && (lit.back() == 'L' || lit.back() == 'l' || lit.back() == 'U' || lit.back() == 'u'))
                lit.pop_back();
            char* endp = nullptr;
            unsigned long v = strtoul(lit.c_str(), &endp, 0);
            if (*endp || v > 0xffffffffUL) fail(line, "bad number " + lit);
            t.n = static_cast<uint32_t>(v);
            i = e;
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.kind = Token::word;
            size_t e = i;
            while (e < src.size() && (isalnum(static_cast<unsigned char>(src[e])) || src[e] == '_')) ++e;
            t.s = src.substr(i, e - i);
            i = e;
        } else {
            t.kind = Token::punct;
            t.s = std::string(1, c);
            ++i;
        }
        out.push_back(t);
    }
    out.push_back(Token{Token::end, "", 0, line});
    return out;
}

const std::map<std::string, uint32_t>& constants() {
    static const std::map<std::string, uint32_t> m = {
        {"VS_FFI_FILEFLAGSMASK", 0x3F},
        {"VS_FF_DEBUG", 0x1},
        {"VS_FF_PRERELEASE", 0x2},
        {"VS_FF_PATCHED", 0x4},
        {"VS_FF_PRIVATEBUILD", 0x8},
        {"VS_FF_INFOINFERRED", 0x10},
        {"VS_FF_SPECIALBUILD", 0x20},
        {"VOS_UNKNOWN", 0},
        {"VOS_NT", 0x40000},
        {"VOS__WINDOWS32", 0x4},
        {"VOS_NT_WINDOWS32", 0x40004},
        {"VFT_UNKNOWN", 0},
        {"VFT_APP", 1},
        {"VFT_DLL", 2},
        {"VFT2_UNKNOWN", 0},
    };
    return m;
}

class Parser {
public:
    explicit Parser(std::vector<Token> t) : m_t(std::move(t)) {}

    const Token& peek() const { return m_t[m_pos]; }
    Token next() {
        Token t = m_t[m_pos];
        if (t.kind != Token::end) ++m_pos;
        return t;
    }
    bool is(const char* word) const {
        return (peek().kind == Token::word || peek().kind == Token::punct) && peek().s == word;
    }
    void expect_comma() {
        if (!is(",")) fail(peek().line, "',' expected");
        next();
    }
    bool open() {
        if (is("BEGIN") || is("{")) {
            next();
            return true;
        }
        return false;
    }
    bool close() {
        if (is("END") || is("}")) {
            next();
            return true;
        }
        return false;
    }

    uint32_t expr() {
        uint32_t v = term();
        while (is("|") || is("+")) {
            bool plus = next().s == "+";
            uint32_t r = term();
            v = plus ? v + r : (v | r);
        }
        return v;
    }
    uint32_t term() {
        Token t = next();
        if (t.kind == Token::number) return t.n;
        if (t.kind == Token::punct && t.s == "(") {
            uint32_t v = expr();
            if (!is(")")) fail(peek().line, "')' expected");
            next();
            return v;
        }
        if (t.kind == Token::word) {
            auto it = constants().find(t.s);
            if (it != constants().end()) return it->second;
        }
        fail(t.line, "number expected, got '" + t.s + "'");
    }

    // Skips to the VERSIONINFO statement.
    bool seek_versioninfo() {
        while (peek().kind != Token::end) {
            if (peek().kind == Token::word && peek().s == "VERSIONINFO") {
                next();
                return true;
            }
            next();
        }
        return false;
    }

private:
    std::vector<Token> m_t;
    size_t m_pos = 0;
};

std::u16string utf16(const std::string& s, int line) {
    if (!compat::valid_utf8(s)) fail(line, "text is not UTF-8");
    return compat::to_utf16(s);
}

// One node of the block: header, key, value, children, each aligned to 32 bits.
struct Writer {
    std::vector<uint8_t> b;
    void pad() {
        while (b.size() % 4) b.push_back(0);
    }
    void word(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v & 0xff));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void dword(uint32_t v) {
        word(static_cast<uint16_t>(v & 0xffff));
        word(static_cast<uint16_t>(v >> 16));
    }
    void wstr(const std::u16string& s) {
        for (char16_t c : s) word(c);
        word(0);
    }
    size_t begin(const std::u16string& key, uint16_t value_length, uint16_t type) {
        pad();
        size_t at = b.size();
        word(0);
        word(value_length);
        word(type);
        wstr(key);
        pad();
        return at;
    }
    void finish(size_t at, int line) {
        size_t len = b.size() - at;
        if (len > 0xffff) fail(line, "version block too large");
        b[at] = static_cast<uint8_t>(len & 0xff);
        b[at + 1] = static_cast<uint8_t>(len >> 8);
    }
};

void parse_block_body(Parser& p, Writer& w);

void parse_value(Parser& p, Writer& w) {
    int line = p.peek().line;
    Token name = p.next();
    if (name.kind != Token::text) fail(line, "value name expected");
    std::vector<Token> items;
    while (p.is(",")) {
        p.next();
        if (p.peek().kind == Token::text) {
            // Adjacent texts are one text, as the resource compiler joins them.
            Token t = p.next();
            while (p.peek().kind == Token::text) t.s += p.next().s;
            items.push_back(t);
        } else {
            Token n{Token::number, "", p.expr(), line};
            items.push_back(n);
        }
    }
    if (items.empty()) fail(line, "value expected");
    if (items[0].kind == Token::text) {
        std::string text;
        for (const auto& t : items) {
            if (t.kind != Token::text) fail(line, "mixed value");
            text += t.s;
        }
        while (!text.empty() && text.back() == '\0') text.pop_back();
        std::u16string v = utf16(text, line);
        size_t at = w.begin(utf16(name.s, line), static_cast<uint16_t>(v.size() + 1), 1);
        w.wstr(v);
        w.finish(at, line);
    } else {
        size_t at = w.begin(utf16(name.s, line), static_cast<uint16_t>(items.size() * 2), 0);
        for (const auto& t : items) {
            if (t.kind != Token::number || t.n > 0xffff) fail(line, "16-bit number expected");
            w.word(static_cast<uint16_t>(t.n));
        }
        w.finish(at, line);
    }
}

void parse_block_body(Parser& p, Writer& w) {
    int line = p.peek().line;
    if (!p.open()) fail(line, "BEGIN expected");
    while (!p.close()) {
        line = p.peek().line;
        Token kw = p.next();
        if (kw.kind == Token::word && kw.s == "BLOCK") {
            Token name = p.next();
            if (name.kind != Token::text) fail(line, "block name expected");
            size_t at = w.begin(utf16(name.s, line), 0, 1);
            parse_block_body(p, w);
            w.finish(at, line);
        } else if (kw.kind == Token::word && kw.s == "VALUE") {
            parse_value(p, w);
        } else {
            fail(line, "BLOCK, VALUE or END expected, got '" + kw.s + "'");
        }
    }
}

std::vector<uint8_t> compile(const std::string& script) {
    Parser p(tokenize(script));
    if (!p.seek_versioninfo()) fail(0, "no VERSIONINFO statement");
    uint32_t fv[4] = {0, 0, 0, 0}, pv[4] = {0, 0, 0, 0};
    uint32_t mask = 0, flags = 0, os = 0, type = 0, subtype = 0;
    while (!p.is("BEGIN") && !p.is("{")) {
        int line = p.peek().line;
        Token kw = p.next();
        if (kw.kind != Token::word) fail(line, "statement expected");
        if (kw.s == "FILEVERSION" || kw.s == "PRODUCTVERSION") {
            uint32_t* v = kw.s == "FILEVERSION" ? fv : pv;
            for (int k = 0; k < 4; ++k) {
                if (k) p.expect_comma();
                v[k] = p.expr();
                if (v[k] > 0xffff) fail(line, "version part above 65535");
            }
        } else if (kw.s == "FILEFLAGSMASK") mask = p.expr();
        else if (kw.s == "FILEFLAGS") flags = p.expr();
        else if (kw.s == "FILEOS") os = p.expr();
        else if (kw.s == "FILETYPE") type = p.expr();
        else if (kw.s == "FILESUBTYPE") subtype = p.expr();
        else fail(line, "unknown statement " + kw.s);
    }
    Writer w;
    size_t root = w.begin(u"VS_VERSION_INFO", 52, 0);
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, (fv[0] << 16) | fv[1], (fv[2] << 16) | fv[3], (pv[0] << 16) | pv[1],
                       (pv[2] << 16) | pv[3], mask, flags, os, type, subtype, 0u, 0u})
        w.dword(v);
    w.pad();
    parse_block_body(p, w);
    w.finish(root, 0);
    return w.b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rcversion SCRIPT.rc BLOCK.bin\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "rcversion: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        std::vector<uint8_t> block = compile(ss.str());
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "rcversion: " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
