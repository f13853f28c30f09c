#pragma once
// Text helpers shared by the two Foscam interfaces (not for use outside them).

#include <cstdint>
#include <string>

#include "camera/ZNUFoscamAPI.h"

namespace znfoscam {

std::string Enc(const std::string& S);
std::string B(bool Value);
std::string I(int64_t Value);
// A decimal integer (blanks around it allowed); False for anything else or on overflow.
bool ParseInt64(const std::string& Text, int64_t& Value);
// Value when it lies in Low..High, else Default.
int32_t ClampOr(int64_t Value, int32_t Low, int32_t High, int32_t Default);

// key=value replies, whole keys only.
bool KVHas(const std::string& Text, const std::string& Name);
std::string KVGet(const std::string& Text, const std::string& Name, const std::string& Default);
int64_t KVGetInt(const std::string& Text, const std::string& Name, int64_t Default);
bool KVGetBool(const std::string& Text, const std::string& Name);

// XML replies.
bool XHas(const std::string& Text, const std::string& Name);
std::string XGet(const std::string& Text, const std::string& Name, const std::string& Default);
int64_t XGetInt(const std::string& Text, const std::string& Name, int64_t Default);
bool XGetBool(const std::string& Text, const std::string& Name);

// user ":" password "@" (encoded) when UserName is not empty.
std::string UserInfo(const TZNFoscamTarget& T);
std::string RTSPURL(const TZNFoscamTarget& T, const std::string& Path);

}  // namespace znfoscam
