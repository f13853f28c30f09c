#pragma once
// JPEG byte streams around the camera's frame pipeline: counting finished frames in a stream that
// arrives in chunks, walking the marker structure of one buffered frame to see whether it is
// complete, and the parts of a Motion-JPEG capture file.
//
// A capture file is a plain sequence of parts, nothing before the first and nothing after the last;
// each part is the text "--myboundary\r\nContent-length: <n>\r\nContent-type: image/jpeg\r\n\r\n"
// (n in decimal, no leading zeros) followed by the n bytes of one JPEG, from its start-of-image to
// its end-of-image marker.

#include <cstdint>
#include <string>

#include "core/ZNUType.h"
#include "platform/vcl/Streams.h"

// The number of frame ends (FF D9 after an FF D8) in this chunk. The caller keeps LastByte, InFrame
// and WaitStart between the chunks of one stream, starting them as 0, False, True; a marker may
// straddle two chunks. Start markers inside a frame and end markers while waiting for a start are
// ignored.
int32_t CheckJPEG(const void* Buffer, int32_t Count, uint8_t& LastByte, bool& InFrame, bool& WaitStart);

// True when a complete frame (through its end-of-image marker) lies in the stream from its
// position. The walk starts at the first FF D8 from the position (StartPos), and leaves the
// position where it stopped; FrameSize is how many bytes it consumed from StartPos. znjiFast skips
// segment payloads by their lengths; znjiFull also refuses a payload holding FF followed by a
// non-zero byte (in pairs from the payload's start); znjiNone gives False at once and touches
// nothing. Two frames run together (a start of frame after a scan), a cut frame and broken
// lengths give False; nothing raises.
bool CheckJpegIntegrity(vcl::TMemoryStream* Stream, uint64_t& StartPos, uint64_t& FrameSize, TZNJpegIntegrity Mode);

// The header of a capture-file part for a JPEG of Length bytes.
std::string MJPEGPartHeader(uint64_t Length);
// Appends one part holding the Length bytes of Jpeg at the stream's position.
void WriteMJPEGPart(vcl::TStream* Stream, const uint8_t* Jpeg, uint64_t Length);
