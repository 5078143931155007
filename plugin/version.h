// The plug-in's version, kept only here: the version block of resources/npTovu.rc, the script
// property "version" and the log banner are all made from it. The resource compiler reads this
// file too, so it holds preprocessor lines only.
#ifndef TOVU_VERSION_H
#define TOVU_VERSION_H

#define TOVU_VERSION_MAJOR 1
#define TOVU_VERSION_MINOR 4
#define TOVU_VERSION_BUILD 2
#define TOVU_VERSION_REVISION 0

#define TOVU_VERSION_STRING_(x) #x
#define TOVU_VERSION_STRING(x) TOVU_VERSION_STRING_(x)

// FILEVERSION and PRODUCTVERSION of the version block: 1,4,2,0
#define TOVU_VERSION_NUMBERS TOVU_VERSION_MAJOR, TOVU_VERSION_MINOR, TOVU_VERSION_BUILD, TOVU_VERSION_REVISION
// "1.4.2.0"
#define TOVU_VERSION_TEXT                                                                                            \
    TOVU_VERSION_STRING(TOVU_VERSION_MAJOR)                                                                          \
    "." TOVU_VERSION_STRING(TOVU_VERSION_MINOR) "." TOVU_VERSION_STRING(TOVU_VERSION_BUILD) "." TOVU_VERSION_STRING( \
        TOVU_VERSION_REVISION)

#endif
