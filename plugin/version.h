// The plug-in's version: the script property "version", the log banner and the version block.
#ifndef TOVU_VERSION_H
#define TOVU_VERSION_H

#define TOVU_VERSION_TEXT "1.4.2.0"

#endif
