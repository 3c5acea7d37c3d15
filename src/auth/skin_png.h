/* The PNG decode of a skin, in C: libpng reports errors by longjmp, which
 * must never cross C++ frames that hold objects with destructors. The decode
 * allocates through counting memory functions under a byte limit, expands
 * palettes, transparency and low bit depths, strips 16-bit samples, and
 * gives RGBA rows. */
#ifndef VARU_AUTH_SKIN_PNG_H
#define VARU_AUTH_SKIN_PNG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum varu_png_status {
  VARU_PNG_OK = 0,
  VARU_PNG_DECODE_ERROR = 1,  /* `error` holds the decoder's text */
  VARU_PNG_WRONG_SIZE = 2,    /* `width` and `height` hold the header's size */
  VARU_PNG_PALETTE_LEFT = 3,
  VARU_PNG_BAD_LAYOUT = 4
};

struct varu_png_result {
  uint32_t width;
  uint32_t height;
  uint8_t* rgba; /* malloc'ed, 4 bytes a pixel; free with free() */
  size_t rgba_size;
  size_t peak; /* the most the decoder held at once, in bytes */
  char error[256];
};

/* Decodes `data` when its header says 64 wide and 32 or 64 high. */
int varu_png_decode_skin(const uint8_t* data, size_t size, size_t alloc_limit, struct varu_png_result* out);

#ifdef __cplusplus
}
#endif

#endif
