// Container names: the forms callers give, their text encodings, and how they map to files.
#ifndef COMPAT_CRYPT_PROVIDER_NAMES_H
#define COMPAT_CRYPT_PROVIDER_NAMES_H

#include <wincrypt.h>

#include "compat/text.h"

#include <string>

namespace gostcsp {

// Where a container lives. A card is a set of containers under a card serial; callers name
// them by the reader the card sits in ("\\.\<reader>\name", "\\.\<reader>").
enum class StoreKind { Any, HDImage, Registry, Card };

struct Location {
    StoreKind kind = StoreKind::Any;
    std::string name;  // UTF-8; empty for a bare reader name
    std::string reader;  // a card's reader: as given, then pcsc-lite's UTF-8 name once found
    std::string serial;  // a card's serial, once the card is found
};

using compat::valid_utf8;

// Card serials: 1 to 12 of the ASCII letters, digits, '-' and '_'.
const size_t kMaxSerialLen = 12;
bool valid_card_serial(const std::string& serial);

// Names of containers on cards travel in UTF-8 and are never converted by the library, which
// treats a name holding one of these words as a file-store name: such names have no card form.
bool has_store_word(const std::string& text);

// Text in the ANSI code page to UTF-8 and back. Both fail (false) when the text does not
// convert without loss, so that a name that cannot round-trip is never stored or shown.
bool ansi_to_utf8(const std::string& ansi, std::string& utf8);
bool utf8_to_ansi(const std::string& utf8, std::string& ansi);

// Parses a name in one of the forms "\\.\HDIMAGE\name", "\\.\REGISTRY\name", the unique
// form "HDIMAGE\\name" (one backslash is accepted too), "\\.\<reader>[\name]", or a bare
// "name" (searched in HDIMAGE, then REGISTRY). The text is UTF-8. Returns 0, or
// NTE_BAD_KEYSET when the name is malformed.
DWORD parse_container_name(const std::string& utf8, Location& out);

// Container names: not empty, no backslash, no control character, a file name that fits.
bool valid_container_name(const std::string& utf8);

const char* store_word(StoreKind kind);
// "HDIMAGE\\name", "\\.\HDIMAGE\name" (UTF-8). A card container's unique form is its fully
// qualified one, "\\.\<reader>\name".
std::string unique_name(const Location& loc);
std::string qualified_name(const Location& loc);

// A name as a file name: letters, digits, '-', '_' and non-ASCII UTF-8 stay, every other
// byte becomes %XX, so no name can form "." / ".." or a path separator.
std::string encode_file_name(const std::string& utf8);
// The inverse, false for anything encode_file_name does not produce.
bool decode_file_name(const std::string& file, std::string& utf8);

}  // namespace gostcsp

#endif
