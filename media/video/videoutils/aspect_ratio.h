// Sample aspect ratios: the 17 ratios of the H.264 aspect_ratio_idc table
// (entry 0 being 0:0) and reduced fractions. Pure functions, any thread.
#pragma once

#include <cstdint>

#define ASPECT_RATIO_IDC_EXTENDED 255

// The first index 1..16 whose ratio equals n:d (32-bit products); 0 when d is
// 0; 255 when no entry matches.
uint8_t aspect_ratio_idc_from_par(uint32_t n, uint32_t d);
// Entry idc for 0..16, entry 0 otherwise.
void par_from_aspect_ratio_idc(int idc, uint32_t* n, uint32_t* d);
// a:b divided by their greatest common divisor; both results are a x b
// (32-bit) when that product is 0.
void ratio_reduce(uint32_t a, uint32_t b, uint32_t* ra, uint32_t* rb);
// (a x d) : (b x c), reduced.
void ratio_divide(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* ra, uint32_t* rb);
