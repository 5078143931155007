// cspadmin: makes, lists and looks after the key containers of the file stores and the cards.
#include "certificate.h"

#include "engine.h"
#include "names.h"
#include "pin.h"
#include "store.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace gostcsp;
using namespace cspadmin;

namespace {

const char kUsage[] =
    "usage:\n"
    "  cspadmin create CONTAINER --subject TEXT [--pin PIN] [--key exchange|signature] [--tries N]\n"
    "                            [--paramset A|B|C|XA|XB] [--days N]\n"
    "  cspadmin import CONTAINER --key FILE --cert FILE [--pin PIN] [--key exchange|signature]\n"
    "  cspadmin list\n"
    "  cspadmin delete CONTAINER\n"
    "  cspadmin set-pin CONTAINER --old PIN --new PIN\n"
    "  cspadmin unblock CONTAINER [--pin NEW --old PIN]\n"
    "  cspadmin card-make SERIAL         a new empty card; prints its ATR\n"
    "  cspadmin card-atr SERIAL          prints the ATR of the card with that serial\n"
    "  cspadmin card-delete SERIAL       removes the card with all its containers\n"
    "CONTAINER is \\\\.\\HDIMAGE\\name or \\\\.\\REGISTRY\\name; with --card SERIAL (create, import,\n"
    "delete, set-pin, unblock) it is the bare name of a container on that card. A SERIAL is 1 to 12\n"
    "ASCII letters, digits, '-' or '_'. An ATR is written as hexadecimal bytes (\"3B 07 47 43 ...\"),\n"
    "as a test reader's card file takes it. A PIN given as \"-\" is read from standard input, one\n"
    "line per PIN (asked for without echo on a terminal), so it does not show in the process list.\n";

struct Failure {
    int code;
    std::string text;
};

[[noreturn]] void usage_error(const std::string& text) { throw Failure{2, text}; }
[[noreturn]] void failure(const std::string& text) { throw Failure{1, text}; }

std::string describe(DWORD e) {
    switch (e) {
    case static_cast<DWORD>(NTE_BAD_KEYSET): return "no such container";
    case static_cast<DWORD>(NTE_EXISTS): return "the container exists already";
    case static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD): return "the container's file is damaged";
    case static_cast<DWORD>(SCARD_W_WRONG_CHV): return "wrong PIN (one try used)";
    case static_cast<DWORD>(SCARD_W_CHV_BLOCKED): return "the PIN is blocked (cspadmin unblock)";
    case static_cast<DWORD>(NTE_NO_KEY): return "the container has no such key";
    case static_cast<DWORD>(NTE_BAD_KEY): return "the sealed key does not belong to the container's certificate";
    case kStoreUntrusted:
        return "refused " + refused_entry() +
               ": it is a symbolic link, belongs to another user or others may write it (chmod go-w, or move it "
               "away)";
    default: {
        char buf[64];
        snprintf(buf, sizeof buf, "store error 0x%08X", e);
        return buf;
    }
    }
}

void check(DWORD e, const std::string& what) {
    if (e) failure(what + ": " + describe(e));
}

// Options after the command; "--key" may come twice for import (file and spec).
struct Args {
    std::string command;
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> options;

    bool has(const std::string& k) const { return options.count(k) > 0; }
    std::string get(const std::string& k, const std::string& dflt = std::string()) const {
        auto it = options.find(k);
        return it == options.end() ? dflt : it->second;
    }
};

Args parse_args(int argc, char** argv, const std::vector<std::string>& allowed) {
    Args a;
    a.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        if (s.compare(0, 2, "--") == 0) {
            bool ok = false;
            for (const std::string& k : allowed) ok = ok || k == s;
            if (!ok) usage_error("unknown option " + s + " for " + a.command);
            if (i + 1 >= argc) usage_error(s + " needs a value");
            if (a.options.count(s) && s != "--key") usage_error(s + " given twice");
            a.options.emplace(s, argv[++i]);
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

// A PIN option; "-" reads the next line of standard input, asking for it (without echo) when
// that is a terminal. A PIN on the command line shows in the process list to every user.
Secret pin_option(const Args& a, const std::string& k) {
    std::string v = a.get(k);
    if (v != "-") return Secret(v);
    std::string line;
    struct termios before;
    bool terminal = isatty(0) && tcgetattr(0, &before) == 0;
    if (terminal) {
        struct termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        std::cerr << (k == "--old" ? "current PIN: " : k == "--new" ? "new PIN: " : "PIN: ") << std::flush;
        tcsetattr(0, TCSAFLUSH, &quiet);
    }
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(0, TCSAFLUSH, &before);
        std::cerr << "\n";
    }
    if (!got) usage_error(k + " -: no line on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Secret s(line);
    if (!line.empty()) OPENSSL_cleanse(&line[0], line.size());
    return s;
}

// The container as the library names it: UTF-8 here, in the ANSI code page at the provider,
// so the name must exist in that code page.
std::string serial_arg(const std::string& v) {
    if (!valid_card_serial(v)) usage_error("\"" + v + "\": a card serial is 1 to 12 ASCII letters, digits, '-' or '_'");
    return v;
}

// Containers on a card are named in UTF-8 as they are; the card must exist.
Location card_container_arg(const Args& a) {
    if (a.positional.size() != 1) usage_error(a.command + " --card SERIAL takes one container name");
    Location loc;
    loc.kind = StoreKind::Card;
    loc.serial = serial_arg(a.get("--card"));
    loc.name = a.positional[0];
    if (!valid_container_name(loc.name))
        usage_error("\"" + loc.name + "\": a container name on a card is UTF-8 text without a backslash");
    if (has_store_word(loc.name))
        usage_error("\"" + loc.name + "\": a card container's name holds neither REGISTRY nor HDIMAGE");
    if (!card_exists(loc.serial)) failure("no card " + loc.serial + " (cspadmin card-make " + loc.serial + ")");
    return loc;
}

Location container_arg(const Args& a) {
    if (a.has("--card")) return card_container_arg(a);
    if (a.positional.size() != 1) usage_error(a.command + " takes one CONTAINER");
    const std::string& text = a.positional[0];
    std::string ansi;
    if (!utf8_to_ansi(text, ansi))
        usage_error("\"" + text + "\": not UTF-8 text that the ANSI code page (" + std::to_string(GetACP()) +
                    ") can hold");
    Location loc;
    if (parse_container_name(text, loc) || (loc.kind != StoreKind::HDImage && loc.kind != StoreKind::Registry))
        usage_error("\"" + text + "\": give \\\\.\\HDIMAGE\\name or \\\\.\\REGISTRY\\name");
    return loc;
}

// How messages name a container: its fully qualified name, or the card and the name.
std::string label(const Location& loc) {
    if (loc.kind == StoreKind::Card) return "card " + loc.serial + ": " + loc.name;
    return qualified_name(loc);
}

DWORD spec_arg(const std::string& v) {
    if (v == "exchange") return AT_KEYEXCHANGE;
    if (v == "signature") return AT_SIGNATURE;
    usage_error("--key takes exchange or signature, not \"" + v + "\"");
}

unsigned number_arg(const Args& a, const std::string& k, unsigned dflt, unsigned min, unsigned max) {
    if (!a.has(k)) return dflt;
    std::string v = a.get(k);
    char* end = nullptr;
    unsigned long n = strtoul(v.c_str(), &end, 10);
    if (v.empty() || *end || v[0] == '-' || n < min || n > max)
        usage_error(k + " takes a number from " + std::to_string(min) + " to " + std::to_string(max));
    return static_cast<unsigned>(n);
}

Bytes cert_der(X509* cert) {
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) failure("the certificate does not encode");
    Bytes b(static_cast<size_t>(n));
    unsigned char* p = b.data();
    i2d_X509(cert, &p);
    return b;
}

// Puts the key into the container: a new container, or the missing key of an existing one
// (under the PIN the container already has).
void store_key(const Location& loc, DWORD spec, EVP_PKEY* key, X509* cert, const Secret& pin, const Args& a) {
    KeyRecord rec;
    rec.present = true;
    rec.cert = cert_der(cert);
    check(seal_key(key, spec, rec.cert, pin, kDefaultIterations, rec.sealed), "sealing the key");
    int i = key_index(spec);
    Location found = loc;
    ContainerData data;
    std::string dir;
    DWORD e = find_container(found, data, dir);
    if (e == static_cast<DWORD>(NTE_BAD_KEYSET)) {
        data = ContainerData();
        data.max_tries = number_arg(a, "--tries", kDefaultMaxTries, 1, kMaxTriesLimit);
        data.keys[i] = rec;
        check(create_container(loc, data), label(loc));
        return;
    }
    check(e, label(loc));
    if (data.keys[i].present)
        failure(label(loc) + ": has " + (spec == AT_SIGNATURE ? "a signature" : "an exchange") + " key already");
    if (a.has("--tries")) usage_error("--tries only when the container is made");
    // One PIN per container: the other key must open with it.
    EVP_PKEY* other = nullptr;
    check(unlock_with_pin(dir, data, i == 0 ? AT_SIGNATURE : AT_KEYEXCHANGE, pin, &other),
          label(loc) + ": the PIN of the container");
    EVP_PKEY_free(other);
    TryLock lock;
    check(lock.lock(dir), label(loc));
    ContainerData now;
    Location again = loc;
    std::string dir2;
    check(find_container(again, now, dir2), label(loc));
    if (now.keys[i].present) failure(label(loc) + ": was changed meanwhile");
    now.keys[i] = rec;
    check(replace_container(dir, now), label(loc));
}

int cmd_create(const Args& a) {
    Location loc = container_arg(a);
    if (!a.has("--subject")) usage_error("create needs --subject");
    DWORD spec = spec_arg(a.get("--key", "exchange"));
    unsigned days = number_arg(a, "--days", 365, 1, 36500);
    number_arg(a, "--tries", kDefaultMaxTries, 1, kMaxTriesLimit);
    Secret pin = pin_option(a, "--pin");
    std::string error;
    EVP_PKEY* key = generate_key(a.get("--paramset", "A"), error);
    if (!key) usage_error(error);
    X509* cert = self_signed(key, a.get("--subject"), spec == AT_KEYEXCHANGE, static_cast<int>(days), error);
    if (!cert) {
        EVP_PKEY_free(key);
        usage_error(error);
    }
    try {
        store_key(loc, spec, key, cert, pin, a);
    } catch (...) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw;
    }
    std::cout << "created " << label(loc) << " (" << (spec == AT_SIGNATURE ? "signature" : "exchange")
              << " key): " << subject_line(cert) << "\n";
    X509_free(cert);
    EVP_PKEY_free(key);
    return 0;
}

int cmd_import(const Args& a) {
    Location loc = container_arg(a);
    std::string key_file, spec_word = "exchange";
    for (auto r = a.options.equal_range("--key"); r.first != r.second; ++r.first) {
        const std::string& v = r.first->second;
        if (v == "exchange" || v == "signature") spec_word = v;
        else if (key_file.empty()) key_file = v;
        else usage_error("--key FILE given twice");
    }
    if (key_file.empty() || !a.has("--cert")) usage_error("import needs --key FILE and --cert FILE");
    DWORD spec = spec_arg(spec_word);
    Secret pin = pin_option(a, "--pin");
    std::string error;
    EVP_PKEY* key = read_private_key(key_file, error);
    if (!key) usage_error(error);
    X509* cert = read_certificate(a.get("--cert"), error);
    if (!cert || X509_check_private_key(cert, key) != 1) {
        EVP_PKEY_free(key);
        X509_free(cert);
        usage_error(cert ? "the certificate does not belong to the key" : error);
    }
    try {
        store_key(loc, spec, key, cert, pin, a);
    } catch (...) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw;
    }
    std::cout << "imported into " << label(loc) << ": " << subject_line(cert) << "\n";
    X509_free(cert);
    EVP_PKEY_free(key);
    return 0;
}

void print_container(Location loc, const std::string& indent) {
    {
        ContainerData data;
        std::string dir;
        std::cout << indent << (loc.kind == StoreKind::Card ? loc.name : label(loc));
        if (DWORD e = find_container(loc, data, dir)) {
            std::cout << "  (" << describe(e) << ")\n";
            return;
        }
        unsigned failed = 0;
        {
            TryLock lock;
            if (!lock.lock(dir)) failed = lock.failed();
        }
        std::cout << "  tries " << std::min(failed, data.max_tries) << "/" << data.max_tries
                  << (failed >= data.max_tries ? " BLOCKED" : "") << "\n";
        for (int i = 0; i < 2; ++i) {
            if (!data.keys[i].present) continue;
            const unsigned char* p = data.keys[i].cert.data();
            X509* cert = d2i_X509(nullptr, &p, static_cast<long>(data.keys[i].cert.size()));
            std::cout << indent << "    " << (i == 0 ? "exchange " : "signature") << "  "
                      << (cert ? subject_line(cert) : std::string("(no certificate)")) << "\n";
            X509_free(cert);
        }
    }
}

int cmd_list(const Args& a) {
    if (!a.positional.empty()) usage_error("list takes no arguments");
    std::vector<Location> all;
    check(list_containers(all), "listing");
    for (const Location& loc : all) print_container(loc, "");
    std::vector<std::string> cards;
    check(list_cards(cards), "listing the cards");
    for (const std::string& serial : cards) {
        std::cout << "card " << serial << "  ATR " << atr_text(card_atr(serial)) << "\n";
        std::vector<std::string> names;
        check(list_card_containers(serial, names), "card " + serial);
        for (const std::string& n : names) {
            Location loc;
            loc.kind = StoreKind::Card;
            loc.serial = serial;
            loc.name = n;
            print_container(loc, "  ");
        }
    }
    return 0;
}

std::string one_serial(const Args& a) {
    if (a.positional.size() != 1) usage_error(a.command + " takes one SERIAL");
    return serial_arg(a.positional[0]);
}

int cmd_card_make(const Args& a) {
    std::string serial = one_serial(a);
    DWORD e = create_card(serial);
    if (e == static_cast<DWORD>(NTE_EXISTS)) failure("card " + serial + " exists already");
    check(e, "card " + serial);
    std::cout << "made card " << serial << ", ATR " << atr_text(card_atr(serial)) << "\n";
    return 0;
}

int cmd_card_atr(const Args& a) {
    std::cout << atr_text(card_atr(one_serial(a))) << "\n";
    return 0;
}

int cmd_card_delete(const Args& a) {
    std::string serial = one_serial(a);
    DWORD e = delete_card(serial);
    if (e == static_cast<DWORD>(NTE_BAD_KEYSET)) failure("no card " + serial);
    check(e, "card " + serial);
    std::cout << "deleted card " << serial << "\n";
    return 0;
}

int cmd_delete(const Args& a) {
    Location loc = container_arg(a);
    check(delete_container(loc), label(loc));
    std::cout << "deleted " << label(loc) << "\n";
    return 0;
}

// Seals every key again under a new PIN, after opening them with the old one.
void reseal(const Location& loc, const Secret& old_pin, const Secret& new_pin, bool count_tries) {
    Location found = loc;
    ContainerData data;
    std::string dir;
    check(find_container(found, data, dir), label(loc));
    ContainerData next = data;
    for (int i = 0; i < 2; ++i) {
        if (!data.keys[i].present) continue;
        DWORD spec = i == 0 ? AT_KEYEXCHANGE : AT_SIGNATURE;
        EVP_PKEY* key = nullptr;
        if (count_tries) {
            check(unlock_with_pin(dir, data, spec, old_pin, &key), label(loc));
        } else {
            OpenResult r = open_key(data.keys[i].sealed, spec, data.keys[i].cert, old_pin, &key);
            if (r == OpenResult::WrongPin) failure(label(loc) + ": wrong PIN");
            if (r == OpenResult::NotItsKey) check(NTE_BAD_KEY, label(loc));
            if (r != OpenResult::Ok) check(NTE_KEYSET_ENTRY_BAD, label(loc));
        }
        // Sealed again in the bound form: a container of the first scheme moves on here.
        DWORD e = seal_key(key, spec, data.keys[i].cert, new_pin, kDefaultIterations, next.keys[i].sealed);
        EVP_PKEY_free(key);
        check(e, "sealing the key");
    }
    TryLock lock;
    check(lock.lock(dir), label(loc));
    ContainerData now;
    Location again = loc;
    std::string dir2;
    check(find_container(again, now, dir2), label(loc));
    for (int i = 0; i < 2; ++i)
        if (now.keys[i].present != data.keys[i].present ||
            now.keys[i].sealed.ciphertext != data.keys[i].sealed.ciphertext)
            failure(label(loc) + ": was changed meanwhile; try again");
    check(replace_container(dir, next), label(loc));
    if (!count_tries) check(lock.set_failed(0), label(loc));
}

int cmd_set_pin(const Args& a) {
    Location loc = container_arg(a);
    if (!a.has("--old") || !a.has("--new")) usage_error("set-pin needs --old PIN and --new PIN");
    Secret old_pin = pin_option(a, "--old");
    Secret new_pin = pin_option(a, "--new");
    reseal(loc, old_pin, new_pin, true);
    std::cout << "PIN of " << label(loc) << " changed\n";
    return 0;
}

int cmd_unblock(const Args& a) {
    Location loc = container_arg(a);
    if (a.has("--pin")) {
        // The keys are sealed under the PIN: a new one can only be set by someone who knows it.
        if (!a.has("--old"))
            usage_error("unblock --pin NEW needs --old PIN: the keys are sealed under the current PIN");
        Secret old_pin = pin_option(a, "--old");
        Secret new_pin = pin_option(a, "--pin");
        reseal(loc, old_pin, new_pin, false);
    } else {
        if (a.has("--old")) usage_error("--old goes with --pin");
        Location found = loc;
        ContainerData data;
        std::string dir;
        check(find_container(found, data, dir), label(loc));
        TryLock lock;
        check(lock.lock(dir), label(loc));
        check(lock.set_failed(0), label(loc));
    }
    std::cout << "unblocked " << label(loc) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        (argc < 2 ? std::cerr : std::cout) << kUsage;
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    try {
        if (cmd == "create")
            return cmd_create(
                parse_args(argc, argv, {"--subject", "--pin", "--key", "--tries", "--paramset", "--days", "--card"}));
        if (cmd == "import") return cmd_import(parse_args(argc, argv, {"--key", "--cert", "--pin", "--card"}));
        if (cmd == "list") return cmd_list(parse_args(argc, argv, {}));
        if (cmd == "delete") return cmd_delete(parse_args(argc, argv, {"--card"}));
        if (cmd == "set-pin") return cmd_set_pin(parse_args(argc, argv, {"--old", "--new", "--card"}));
        if (cmd == "unblock") return cmd_unblock(parse_args(argc, argv, {"--pin", "--old", "--card"}));
        if (cmd == "card-make") return cmd_card_make(parse_args(argc, argv, {}));
        if (cmd == "card-atr") return cmd_card_atr(parse_args(argc, argv, {}));
        if (cmd == "card-delete") return cmd_card_delete(parse_args(argc, argv, {}));
        usage_error("unknown command \"" + cmd + "\"");
    } catch (const Failure& f) {
        std::cerr << "cspadmin: " << f.text << "\n";
        if (f.code == 2) std::cerr << kUsage;
        return f.code;
    } catch (const std::exception& e) {
        std::cerr << "cspadmin: " << e.what() << "\n";
        return 1;
    }
}
