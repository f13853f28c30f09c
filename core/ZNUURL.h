#pragma once
// URLs: splitting them into their pieces, the credentials in them, host and port texts. Used by
// the HTTP/RTSP client and by the engines that open URLs themselves.
//
// Every routine is a plain function of its arguments: no state, no locks, safe on any thread.
// Texts are UTF-8; the separators looked for are ASCII, so positions are byte positions.
//
// Credentials in a URL: only an "@" in the authority part (after "://" up to the first "/", "\",
// "?" or "#") separates user information from the host, so an "@" in a path or query
// ("?mail=a@b.com") is never taken for one. User names and passwords are percent-decoded when
// they are read from a URL; whoever puts them into a URL percent-encodes them for that position.

#include <cstdint>
#include <string>

// ---- URLs ------------------------------------------------------------------------------------

// Splits URL into Protocol (up to and including "://", else empty), Host (without credentials and
// port), Path (from the first "/", or from a "\" that comes before it; empty without a "/"),
// User and Password (decoded; the password trimmed and cut to 99 characters) and Port (the
// decimal text of a numeric port; empty when there is none, and then a non-numeric port text
// stays in Host with its ":"). Outputs the URL does not supply are empty.
void ParseURL(std::string URL, std::string& Protocol, std::string& Host, std::string& Path,
              std::string& User, std::string& Password, std::string& Port);
// Host and Path as ParseURL gives them; Port the URL's port, or DefaultPort (80 when that is 0)
// when the URL has none, or one that is not a number from 0 to 65535.
void ParseURL2(const std::string& URL, std::string& Host, std::string& Path, uint16_t& Port,
               uint16_t DefaultPort);
// The credentials of a URL with "://" (decoded); both empty when it has none.
void ExtractUserFromURL(std::string URL, std::string& User, std::string& Password);
// The URL without its credentials; unchanged when it has none. Without "://" the authority part
// starts at the beginning of the text.
std::string DeleteUserFromURL(const std::string& URL);
// Inserts User unchanged right after the first "://" (the caller supplies the whole credential
// part, encoded, with its closing "@"); a URL without "://" comes back unchanged.
std::string AddUserToURL(const std::string& URL, const std::string& User);
// Host alone when Port is 0 or the protocol's default (80, 554), else Host ":" Port.
std::string GetHTTPHost(const std::string& Host, uint16_t Port);
std::string GetRTSPHost(const std::string& Host, uint16_t Port);

// Login attempts with a URL's credentials, of the camera stream threads and the engines; below 1
// counts as 1. Written by the application before use.
extern int32_t glLoginAttemptCount;

namespace ZNUURL {
// "%" and two hexadecimal digits give that byte (a "%" not followed by two stays as it is); with
// PlusAsSpace a "+" gives a space, otherwise it stays.
std::string PercentDecode(const std::string& S, bool PlusAsSpace = false);
}  // namespace ZNUURL
