// The library's version, kept only here: the version block of libOrvexNoGui.rc is made from it,
// and module_version reads it back from the built file. The resource compiler reads this file,
// so it holds preprocessor lines only.
#ifndef ORVEX_VERSION_H
#define ORVEX_VERSION_H

#define ORVEX_VERSION_MAJOR 1
#define ORVEX_VERSION_MINOR 0
#define ORVEX_VERSION_BUILD 0
#define ORVEX_VERSION_REVISION 23

#define ORVEX_VERSION_STRING_(x) #x
#define ORVEX_VERSION_STRING(x) ORVEX_VERSION_STRING_(x)

// FILEVERSION and PRODUCTVERSION of the version block: 1,0,0,23
#define ORVEX_VERSION_NUMBERS ORVEX_VERSION_MAJOR, ORVEX_VERSION_MINOR, ORVEX_VERSION_BUILD, ORVEX_VERSION_REVISION
// "1.0.0.23"
#define ORVEX_VERSION_TEXT                                                  \
    ORVEX_VERSION_STRING(ORVEX_VERSION_MAJOR)                               \
    "." ORVEX_VERSION_STRING(ORVEX_VERSION_MINOR) "." ORVEX_VERSION_STRING( \
        ORVEX_VERSION_BUILD) "." ORVEX_VERSION_STRING(ORVEX_VERSION_REVISION)

#endif
