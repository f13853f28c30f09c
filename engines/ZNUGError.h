#pragma once
// The numbered errors of the GStreamer engine (4097 to 4145): each text names the step that failed.

#include <cstdint>
#include <string>

class TZNXGstreamer;

// The text of a code of the table; empty for any other code.
std::string GetErrorMessage(int32_t Code);
// With an engine: its OnError(Engine, Code, text), then its OnLog(Engine, text), each when set.
void ShowError(TZNXGstreamer* Engine, int32_t Code);
