#pragma once
// GUIDs name sources, destinations and groups everywhere. Their text form is the braced one of 38
// characters with upper-case hexadecimal digits: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.

#include <string>

#include "platform/vcl/Guid.h"
#include "platform/vcl/SysUtils.h"

// The null GUID (16 zero bytes).
vcl::TGUID EmptyGUID();
bool IsNull(const vcl::TGUID& G);
// True when the 16 bytes are equal.
bool CompareGUID(const vcl::TGUID& A, const vcl::TGUID& B);
// The null GUID for the empty text; otherwise the braced form (digits in either case). Any other
// text raises vcl::EConvertError "Invalid GUID value".
vcl::TGUID StringToGUIDA(const std::string& S);
vcl::TGUID ConvertGUID(const std::string& S);
// The braced text form, 38 characters.
std::string GUIDToStringA(const vcl::TGUID& G);
std::string ConvertGUIDToStr(const vcl::TGUID& G);
