// Fuzzes the receive pipeline's file path: the input is a hand-over of file pieces (each a file
// header, a length and that many bytes). Pieces are read in order with their running offsets, as
// the decode thread reads them, and each name is made safe as the receiver's events get it.
#include <cstddef>
#include <cstdint>

#include "network/ZNUReceivePipeline.h"
#include "network/ZNUReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  vcl::TMemoryStream block;
  if (Size > 0) block.WriteBuffer(Data, static_cast<int64_t>(Size));
  block.SetPosition(0);
  TZNFileInfo current;
  int64_t at = 0, length = 0, sum = 0;
  for (TZNFileInfo piece; TZNReceivePipeline::ReadFilePiece(block, piece, at, length);) {
    if (at < 0 || length < 0 || at + length > block.GetSize()) __builtin_trap();
    if (!(piece.FileGUID == current.FileGUID)) current = piece;
    current.FileOffs += length;
    for (int64_t i = 0; i < length; ++i) sum += block.Memory()[at + i];
    sum += static_cast<int64_t>(ZNSafeFileName(piece.FileName).size());
  }
  return sum == 42 ? 0 : 0;
}
