// The plug-in's fixed identity: what browsers find, load and name it by. The COM identities
// (class, library and interface IDs) are those of resources/TovuLib.idl, from which widl makes
// CLSID_FBControl0, LIBID_TovuLib and the others for the Windows build.
#ifndef TOVU_IDENTITY_H
#define TOVU_IDENTITY_H

#define TOVU_MIME_TYPE "application/x-tovu"
#define TOVU_PRODUCT_NAME "Quilmark"
#define TOVU_DESCRIPTION "VESK signature plugin"
#define TOVU_MIME_DESCRIPTION TOVU_MIME_TYPE "::" TOVU_DESCRIPTION ";"

// The maker's domain that begins the plug-in's identifier under Software\MozillaPlugins
// ("<domain>/Tovu"). The build writes it into the class registry script.
#define TOVU_MAKER_DOMAIN "vesk.example"
#define TOVU_MOZILLA_PLUGIN_ID TOVU_MAKER_DOMAIN "/Tovu"

// The control's MIME type as a template argument of the kit's control class.
inline constexpr char FBCONTROL0_MIMETYPE[] = TOVU_MIME_TYPE;

#endif
