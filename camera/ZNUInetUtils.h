#pragma once
// Text routines around the HTTP/RTSP client: percent-encoding, Base64, and the readers of the
// answers that IP cameras give to CGI requests: key=value lists (URL_), XML-style tags (XML_) and
// key: value lines (URLC_). The URL routines (splitting URLs, credentials in URLs, host texts) are
// the core's, in core/ZNUURL.h, which this header includes.
//
// Every routine is a plain function of its arguments: no state, no locks, safe on any thread.
// Texts are UTF-8; the separators looked for are ASCII, so positions are byte positions. Searches
// find the first occurrence from the start; key searches ignore the case of ASCII letters.

#include <cstdint>
#include <string>

#include "core/ZNUURL.h"

// ---- Encodings -------------------------------------------------------------------------------

// Percent-encodes (upper-case digits) every byte below 14, the space, '"', '%', '\'', '+' and
// every byte of 128 and above; everything else passes unchanged, so a whole URL can be encoded.
std::string URLEncode(const std::string& S);
// A value as one URL component (a user name, a password, a query value): the unreserved
// characters A-Z a-z 0-9 - . _ ~ as they are, every other byte as %XX (upper-case digits).
std::string URLEncodeComponent(const std::string& S);
// "%" and two hexadecimal digits give that byte, "+" gives a space; a "%" not followed by two
// hexadecimal digits stays as it is.
std::string URLDecode(const std::string& S);
// Base64 (RFC 4648 alphabet, "=" padding) of the text taken one byte per character: a text whose
// characters are all below 256 is taken as those codes (Latin-1), any other text as its UTF-8
// bytes.
std::string EncodeBase64(std::string S);
// The characters (codes 0 to 255, written as UTF-8) that a Base64 text stands for; a character
// outside the alphabet counts as 0. Empty when the length is not a multiple of 4.
std::string DecodeBase64(std::string S);

// ---- key=value answers -----------------------------------------------------------------------

// Name followed by "=" occurs in Text (also inside a longer key).
bool URL_HasValue(const std::string& Text, const std::string& Name);
// The value after the first Name "=": up to the first ";" after it, or when there is none up to
// the first line feed; a value of two characters or more in single or double quotes loses them.
// Nothing is trimmed. Empty when the key does not occur.
std::string URL_GetValue(const std::string& Text, const std::string& Name);
std::string URL_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default);
// Default when the key does not occur or its value is not a number.
int32_t URL_GetValueInt(const std::string& Text, const std::string& Name, int32_t Default);
// "yes" True, "no" False (exact case); a number is True when its low 8 bits are not all 0;
// False when the key does not occur or the value is none of these.
bool URL_GetValueBool(const std::string& Text, const std::string& Name);

// ---- XML-style answers -----------------------------------------------------------------------

// Both "<Name>" and "</Name>" occur.
bool XML_HasValue(const std::string& Text, const std::string& Name);
// The text after the first "<Name>" up to the first "</Name>" after it, with the quote rule of
// URL_GetValue; the whole rest of the text when no closing tag follows (without the quote rule);
// empty when the opening tag does not occur.
std::string XML_GetValue(const std::string& Text, const std::string& Name);
std::string XML_GetValueDef(const std::string& Text, const std::string& Name, const std::string& Default);
int32_t XML_GetValueInt(const std::string& Text, const std::string& Name, int32_t Default);
bool XML_GetValueBool(const std::string& Text, const std::string& Name);

// ---- key: value answers ----------------------------------------------------------------------

bool URLC_HasValue(const std::string& Text, const std::string& Name);
// The text after the first Name ":", up to the line end, with the quote rule; the blank after
// the ":" stays part of it.
std::string URLC_GetValue(const std::string& Text, const std::string& Name);
int32_t URLC_GetValueInt(const std::string& Text, const std::string& Name, int32_t Default);
