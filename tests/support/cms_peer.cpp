#include "cms_peer.h"

#include "test_support.h"

#include <stdint.h>

namespace cms_peer {

namespace {

// One DER element: tag, header length and content range within the input.
struct Tlv {
    unsigned tag = 0;
    size_t start = 0, header = 0, length = 0;
    size_t end() const { return start + header + length; }
    size_t body() const { return start + header; }
};

bool read_tlv(const std::string& d, size_t at, size_t limit, Tlv& t) {
    if (at + 2 > limit) return false;
    t.start = at;
    t.tag = static_cast<unsigned char>(d[at]);
    size_t p = at + 1;
    unsigned char l = static_cast<unsigned char>(d[p++]);
    size_t length = 0;
    if (l < 0x80) {
        length = l;
    } else {
        int n = l & 0x7F;
        if (n == 0 || n > 4 || p + n > limit) return false;
        for (int i = 0; i < n; ++i) length = (length << 8) | static_cast<unsigned char>(d[p++]);
    }
    t.header = p - at;
    t.length = length;
    return t.end() <= limit;
}

std::vector<Tlv> children(const std::string& d, const Tlv& parent) {
    std::vector<Tlv> out;
    size_t at = parent.body();
    Tlv t;
    while (at < parent.end() && read_tlv(d, at, parent.end(), t)) {
        out.push_back(t);
        at = t.end();
    }
    return out;
}

std::string openssl_conf(const std::string& dir) {
    // The engine is enabled for the child processes only, through their own configuration.
    std::string path = dir + "/openssl-gost.cnf";
    testing_support::write_file(path,
                                "openssl_conf = conf\n[conf]\nengines = engines\n[engines]\ngost = gost\n"
                                "[gost]\ndefault_algorithms = ALL\n");
    return "OPENSSL_CONF=" + path;
}

int openssl(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return testing_support::run_program(argv, {openssl_conf(dir)}, &out);
}

}  // namespace

Report inspect(const std::string& der) {
    Report r;
    Tlv info;
    if (!read_tlv(der, 0, der.size(), info) || info.tag != 0x30) return r;
    std::vector<Tlv> top = children(der, info);
    if (top.size() != 2 || top[1].tag != 0xA0) return r;
    std::vector<Tlv> inner = children(der, top[1]);
    if (inner.size() != 1 || inner[0].tag != 0x30) return r;
    std::vector<Tlv> fields = children(der, inner[0]);
    if (fields.size() < 4) return r;
    std::vector<Tlv> encap = children(der, fields[2]);
    if (encap.size() == 2 && encap[1].tag == 0xA0) {
        std::vector<Tlv> octets = children(der, encap[1]);
        if (!octets.empty()) {
            r.has_content = true;
            r.content = der.substr(octets[0].body(), octets[0].length);
        }
    }
    for (size_t i = 3; i < fields.size(); ++i) {
        if (fields[i].tag == 0xA0) {
            std::vector<Tlv> certs = children(der, fields[i]);
            r.certificates = static_cast<int>(certs.size());
            if (!certs.empty()) r.first_certificate = der.substr(certs[0].start, certs[0].end() - certs[0].start);
        } else if (fields[i].tag == 0x31) {
            for (const Tlv& s : children(der, fields[i]))
                r.signer_infos.push_back(der.substr(s.start, s.end() - s.start));
            r.signers = static_cast<int>(r.signer_infos.size());
        }
    }
    r.decoded = true;
    return r;
}

bool openssl_verify(const std::string& dir, const std::string& message, const std::string* content) {
    testing_support::write_file(dir + "/peer-message.der", message);
    std::vector<std::string> args = {"cms",       "-verify",
                                     "-inform",   "DER",
                                     "-in",       dir + "/peer-message.der",
                                     "-noverify", "-binary",
                                     "-out",      dir + "/peer-content.bin"};
    if (content) {
        testing_support::write_file(dir + "/peer-detached.bin", *content);
        args.push_back("-content");
        args.push_back(dir + "/peer-detached.bin");
    }
    return openssl(dir, args) == 0;
}

std::string openssl_sign(const std::string& dir, const std::string& data) {
    std::string key = dir + "/peer-key.pem", cert = dir + "/peer-cert.pem", in = dir + "/peer-data.bin",
                out = dir + "/peer-signed.der";
    testing_support::write_file(in, data);
    if (openssl(dir, {"genpkey", "-algorithm", "gost2001", "-pkeyopt", "paramset:A", "-out", key}) != 0) return "";
    if (openssl(dir, {"req", "-new", "-x509", "-md_gost94", "-key", key, "-subj", "/CN=Peer", "-days", "30", "-out",
                      cert}) != 0)
        return "";
    if (openssl(dir, {"cms", "-sign", "-binary", "-nodetach", "-md", "md_gost94", "-signer", cert, "-inkey", key, "-in",
                      in, "-outform", "DER", "-out", out}) != 0)
        return "";
    return testing_support::read_file(out);
}

}  // namespace cms_peer
