/*
 * Keeps one process-wide encoder factory in an atomic pointer, which creation reads.
 */
#include "core/ZNUSoundLink.h"

#include <atomic>

namespace {
std::atomic<TZNAudioEncoderFactory> gAudioEncoderFactory{nullptr};
}  // namespace

void ZNSetAudioEncoderFactory(TZNAudioEncoderFactory Factory) { gAudioEncoderFactory.store(Factory); }

std::unique_ptr<IZNAudioEncoder> ZNCreateAudioEncoder(vcl::TObject* Owner, TZNCamErrorEvent OnError) {
  // Loaded once, so the test and the call use the same pointer.
  TZNAudioEncoderFactory factory = gAudioEncoderFactory.load();
  return factory ? factory(Owner, std::move(OnError)) : nullptr;
}
