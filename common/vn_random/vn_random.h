// Process-wide random values for protocol identifiers (IQ ids, DNS ids,
// ICE credentials, STUN transaction ids, port choices). Values come from
// the operating system's CSPRNG (getrandom), so they may be used where an
// attacker must not predict them. Callable from any thread once
// vn_random_initialise() has run; calling earlier is a fatal programming error.
#pragma once

#include <cstddef>
#include <cstdint>

void vn_random_initialise();  // once at start-up; further calls are harmless
bool vn_random_initialised();

int vn_random_value();  // 0..32767 plus the draw counter (callers keep low bits)
uint16_t vn_random_u16();
uint32_t vn_random_u32();
uint64_t vn_random_u64();
void vn_random_fill(void* buffer, size_t length);
