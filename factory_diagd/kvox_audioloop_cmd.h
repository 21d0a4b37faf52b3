// Audio loop-back tests: code 118 starts the platform's audio factory-test
// tool in the background for one microphone-to-receiver path, and stops it
// through the property "rw.kvox.ftm.audio" that the tool watches.
#pragma once

#include <stdint.h>

#include <string>

// Code 118: byte 4 loop path (0, 3, 4, 6, 7, 9), byte 5 0 start / 1 stop,
// byte 6 the volume (used only when the request is exactly 7 bytes).
// Response 8 bytes: request bytes 0-6, byte 7 = 1 when a start or stop was
// carried out. A request shorter than 6 bytes gets no response.
void *kvox_audioloop_cmd_func(const void *req_pkt, uint16_t pkt_len);

// The product key of "ro.product.name": "velkar" when its third character
// is 'd', "tessam" when it is 'b', else the name itself.
std::string kvox_audio_product();

void kvox_audioloop_cmd_register();
