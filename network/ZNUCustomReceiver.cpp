/*
 * Keeps a receiver and its audio output linked both ways: while attached, the output lists the
 * receiver as a video source and the receiver asks to be told when the output is freed.
 * SetAudioOutput makes and breaks the link, and the destructor passes it null so the output keeps
 * no pointer to a dead receiver.
 */
#include "network/ZNUCustomReceiver.h"

#include "devices/ZNUAudioOutput.h"

TCustomZNReceiver::TCustomZNReceiver(vcl::TComponent* AOwner) : TZNVideoSource(AOwner) {}

TCustomZNReceiver::~TCustomZNReceiver() { SetAudioOutput(nullptr); }

void TCustomZNReceiver::SetDataRead(TZNDataReadEvent Event) { FDataRead = std::move(Event); }

void TCustomZNReceiver::SetDebugDataRead(TZNDataReadDebugEvent Event) { F_DebugDataRead = std::move(Event); }

void TCustomZNReceiver::SetAudioOutput(TCustomZNAudioOutput* Output) {
  if (Output == FAudioOutput) return;
  if (FAudioOutput != nullptr) {
    FAudioOutput->RemoveFreeNotification(this);
    FAudioOutput->UnRegisterVideoSource(this);
  }
  FAudioOutput = Output;
  if (FAudioOutput != nullptr) {
    FAudioOutput->FreeNotification(this);
    FAudioOutput->RegisterVideoSource(this);
  }
}

void TCustomZNReceiver::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TZNVideoSource::Notification(AComponent, Operation);
  // The output is going: it is only forgotten, nothing of it is called any more.
  if (Operation == vcl::opRemove && AComponent != nullptr && AComponent == FAudioOutput) FAudioOutput = nullptr;
}
