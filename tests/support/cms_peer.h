// A peer for CMS signed messages: their structure read with a small DER walker, and the
// openssl command line (with the GOST engine) verifying and signing them.
#ifndef TESTS_SUPPORT_CMS_PEER_H
#define TESTS_SUPPORT_CMS_PEER_H

#include <string>
#include <vector>

namespace cms_peer {

struct Report {
    bool decoded = false;
    int signers = 0;
    int certificates = 0;
    bool has_content = false;
    std::string content;
    std::string first_certificate;  // DER
    std::vector<std::string> signer_infos;  // DER of each SignerInfo, in order
};

Report inspect(const std::string& der);

// `openssl cms -verify` without a chain check; content given for a detached message.
bool openssl_verify(const std::string& work_dir, const std::string& message, const std::string* content);

// A message over data signed by `openssl cms -sign` with signed attributes, by a GOST 2001 key
// and a self-signed certificate made by openssl; empty on failure.
std::string openssl_sign(const std::string& work_dir, const std::string& data);

}  // namespace cms_peer

#endif
