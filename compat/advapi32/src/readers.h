// Cards in smart-card readers, through WinSCard: which card (by the serial its ATR carries)
// sits in which reader.
#ifndef COMPAT_CRYPT_PROVIDER_READERS_H
#define COMPAT_CRYPT_PROVIDER_READERS_H

#include <wincrypt.h>

#include <string>
#include <vector>

namespace gostcsp {

struct ReaderCard {
    std::string reader;  // pcsc-lite's name, UTF-8
    std::string serial;
};

// Every reader that holds a card of ours, in the service's order. SCARD_E_NO_SERVICE when no
// smart-card service answers; no reader is no error.
DWORD cards_in_readers(std::vector<ReaderCard>& out);

// The card in the reader a caller named: pcsc-lite's UTF-8 name, or the name in the ANSI code
// page. 0 and the reader's UTF-8 name and the card's serial; NTE_BAD_KEYSET when there is no
// such reader, no card in it or a card of no serial; SCARD_E_NO_SERVICE without the service.
DWORD card_in_reader(const std::string& reader_given, std::string& reader_utf8, std::string& serial);

}  // namespace gostcsp

#endif
