/* A stand-in for librnnoise with its entry points and frame size (480 samples of single floats in
 * the 16-bit range), for the tests of the library's binding. Its "denoiser" halves every sample
 * and reports the frame's peak (0..1) as the voice probability; each state counts its frames.
 * Built a second time without rnnoise_model_free (RNNOISE_PARTIAL) for the partial-binding case. */
#include <math.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))
#define FRAME 480

typedef struct DenoiseState { int frames; } DenoiseState;
typedef struct RNNModel { int unused; } RNNModel;

EXPORT int rnnoise_get_frame_size(void) { return FRAME; }

EXPORT DenoiseState* rnnoise_create(RNNModel* model) {
  (void)model;
  return (DenoiseState*)calloc(1, sizeof(DenoiseState));
}

EXPORT void rnnoise_destroy(DenoiseState* st) { free(st); }

EXPORT float rnnoise_process_frame(DenoiseState* st, float* out, const float* in) {
  float peak = 0;
  for (int i = 0; i < FRAME; ++i) {
    out[i] = in[i] / 2;
    if (fabsf(in[i]) > peak) peak = fabsf(in[i]);
  }
  st->frames++;
  return peak / 32768.0f;
}

EXPORT RNNModel* rnnoise_model_from_file(void* f) {
  (void)f;
  return NULL;
}

#ifndef RNNOISE_PARTIAL
EXPORT void rnnoise_model_free(RNNModel* model) { free(model); }
#endif
