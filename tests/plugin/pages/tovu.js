// Shared by the plug-in's pages: the containers the test fixture made, and byte helpers.
var tovu = {
  signer: "HDIMAGE\\\\pagesigner",
  signerPin: "1234",
  cosigner: "HDIMAGE\\\\pagecosigner",
  cosignerPin: "5678",
  wrongPin: -2146434965,  // SCARD_W_WRONG_CHV, 0x8010006B

  // Text as UTF-8 bytes in hexadecimal.
  hexOfText: function (text) {
    var bytes = unescape(encodeURIComponent(text)), hex = "";
    for (var i = 0; i < bytes.length; ++i) hex += ("0" + bytes.charCodeAt(i).toString(16)).slice(-2);
    return hex.toUpperCase();
  },
  // A binary string (one character per byte) from hexadecimal text, and back.
  binaryOfHex: function (hex) {
    var out = "";
    for (var i = 0; i + 1 < hex.length; i += 2) out += String.fromCharCode(parseInt(hex.substr(i, 2), 16));
    return out;
  },
  hexOfBinary: function (binary) {
    var hex = "";
    for (var i = 0; i < binary.length; ++i) hex += ("0" + binary.charCodeAt(i).toString(16)).slice(-2);
    return hex.toUpperCase();
  },
  isBinary: function (text) {
    for (var i = 0; i < text.length; ++i) if (text.charCodeAt(i) > 255) return false;
    return true;
  }
};
