// Save-slot pictures: a small copy of the presented frame beside each slot
// ("saves/slot_N.bmp", 24-bit BMP, at most 160 pixels wide), written the
// same crash-safe way as the slot, read back for the settings menu.  A
// picture that is missing or not exactly what this module writes is simply
// not shown.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    THUMB_MAX_W = 160,
    THUMB_MAX_H = 200,
};

// Area-averaged reduction of an RGBA picture (rows of `stride` pixels) to
// at most THUMB_MAX_W wide, keeping its shape: out gets *out_w x *out_h
// RGBA pixels (room for THUMB_MAX_W x THUMB_MAX_H).  0 for an empty input.
int thumb_reduce(const uint8_t* rgba, int w, int h, int stride, uint8_t* out, int* out_w, int* out_h);

// "saves/slot_%d.bmp" for slot 1..5; 0 otherwise.
int thumb_slot_path(int slot, char* out, size_t size);

// Writes `path` as a 24-bit bottom-up BMP through a temporary file put in
// place in one step.  1 on success.
int thumb_write_bmp(const char* path, const uint8_t* rgba, int w, int h);
// Reads a picture written by thumb_write_bmp into out (RGBA, room for
// THUMB_MAX_W x THUMB_MAX_H); 0 when the file is missing, damaged or not of
// that form.
int thumb_read_bmp(const char* path, uint8_t* out, int* w, int* h);
// Checks a BMP file image the way thumb_read_bmp does and decodes it.
int thumb_decode_bmp(const uint8_t* data, size_t size, uint8_t* out, int* w, int* h);

// The picture of the frame presented last, for slot 1..5 (after the slot
// itself was saved), and its removal with the slot.
int thumb_save_for_slot(int slot);
void thumb_delete_for_slot(int slot);
