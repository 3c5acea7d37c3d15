/*
 * Decodes a PNG held in memory to RGBA through libpng, with callbacks for input, memory and
 * errors. The reader and budget structs live in the frame of varu_png_decode_skin and reach the
 * callbacks through libpng's pointers. An error raised inside libpng is noted by on_error and
 * jumps back to the setjmp block, which frees the buffers and returns a status. The size is
 * checked after the header and before pixel memory is allocated.
 */
#include "auth/skin_png.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

struct reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

/* `peak` and `error` point into the caller's result, so they survive the jump out of libpng.
   `used` counts the sizes asked for, without the block headers. */
struct budget {
  size_t used;
  size_t* peak;
  size_t limit;
  char* error;
};

static void on_error(png_structp png, png_const_charp message) {
  struct budget* b = (struct budget*)png_get_error_ptr(png);
  /* The first message is kept, cut to 255 characters and a terminator. libpng requires that this
     handler doesn't return, hence the jump. */
  if (b && b->error && b->error[0] == '\0') {
    strncpy(b->error, message ? message : "PNG decoding failed", 255);
    b->error[255] = '\0';
  }
  png_longjmp(png, 1);
}

static void on_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

/* Each block carries its size in front so that the count can be returned. */
static png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  struct budget* b = (struct budget*)png_get_mem_ptr(png);
  /* Testing `size` by itself first keeps the sum from wrapping: `used` is at most the limit, so
     with a limit of 4,194,304 the sum is at most twice that. */
  if (size > b->limit || b->used + size > b->limit) return NULL;
  /* Two size_t, though one is used: on 64-bit platforms the 16 bytes keep malloc's alignment for
     the pointer handed out. */
  size_t* block = (size_t*)malloc(size + sizeof(size_t) * 2);
  if (!block) return NULL;
  block[0] = size;
  b->used += size;
  if (b->used > *b->peak) *b->peak = b->used;
  return block + 2;
}

static void counted_free(png_structp png, png_voidp ptr) {
  if (!ptr) return;
  struct budget* b = (struct budget*)png_get_mem_ptr(png);
  size_t* block = (size_t*)ptr - 2;
  b->used -= block[0];
  free(block);
}

static void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  struct reader* r = (struct reader*)png_get_io_ptr(png);
  /* `pos` never passes `size`, so the subtraction can't wrap, and png_error doesn't return, so a
     short stream is not copied from. */
  if (length > r->size - r->pos) png_error(png, "the PNG stream ends early");
  memcpy(out, r->data + r->pos, length);
  r->pos += length;
}

int varu_png_decode_skin(const uint8_t* data, size_t size, size_t alloc_limit, struct varu_png_result* out) {
  /* Leaves `rgba` NULL for the early exits and `error` empty, which on_error takes to mean that no
     message is stored yet. */
  memset(out, 0, sizeof *out);
  struct budget budget = {0, &out->peak, alloc_limit, out->error};
  struct reader reader = {data, size, 0};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &budget, on_error, on_warning, &budget,
                                             counted_malloc, counted_free);
  if (!png) {
    strcpy(out->error, "the PNG decoder couldn't start");
    return VARU_PNG_DECODE_ERROR;
  }
  png_infop info = png_create_info_struct(png);
  /* volatile: these change after setjmp and are read after a longjmp. */
  uint8_t* volatile pixels = NULL;
  png_bytep* volatile rows = NULL;
  volatile int status = VARU_PNG_DECODE_ERROR;
  if (!info) {
    strcpy(out->error, "the PNG decoder couldn't start");
    png_destroy_read_struct(&png, NULL, NULL);
    return VARU_PNG_DECODE_ERROR;
  }
  /* Errors raised by the libpng calls below and by the png_error calls in this function land here.
     The buffers may still be NULL, which free accepts. */
  if (setjmp(png_jmpbuf(png))) {
    free(pixels);
    free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    if (out->error[0] == '\0') strcpy(out->error, "PNG decoding failed");
    return status == VARU_PNG_WRONG_SIZE ? VARU_PNG_WRONG_SIZE : VARU_PNG_DECODE_ERROR;
  }
  /* Caps what a single chunk may take, so a text or profile chunk that inflates too far is
     dropped. */
  png_set_chunk_malloc_max(png, alloc_limit);
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  out->width = width;
  out->height = height;
  if (width != 64 || (height != 32 && height != 64)) {
    png_destroy_read_struct(&png, &info, NULL);
    return VARU_PNG_WRONG_SIZE;
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  /* Keeps the high byte of each sample: 0xabcd becomes 0xab. */
  if (depth == 16) png_set_strip_16(png);
  png_set_interlace_handling(png);
  /* Applies the transforms asked for above to `info`. The colour type and row size must be read
     after it: a palette image with transparency now reports RGBA and 64 * 4 = 256 bytes a row. */
  png_read_update_info(png, info);
  const int final_color = png_get_color_type(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  pixels = (uint8_t*)malloc(rowbytes * height);
  rows = (png_bytep*)malloc(sizeof(png_bytep) * height);
  if (!pixels || !rows) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * rowbytes;
  png_read_image(png, rows);

  int channels;
  switch (final_color) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: channels = 0; break;
  }
  if (channels == 0) {
    status = VARU_PNG_PALETTE_LEFT;
  } else if (rowbytes != (size_t)width * (size_t)channels) {
    status = VARU_PNG_BAD_LAYOUT;
  } else {
    /* 64 * 64 * 4 = 16,384 bytes, or half of that for a 32-high skin. The caller owns them,
       whatever the status. */
    out->rgba_size = (size_t)width * height * 4;
    out->rgba = (uint8_t*)malloc(out->rgba_size);
    if (!out->rgba) png_error(png, "out of memory");
    for (size_t i = 0; i < (size_t)width * height; ++i) {
      const uint8_t* s = pixels + i * (size_t)channels;
      uint8_t* d = out->rgba + i * 4;
      switch (channels) {
        case 1: d[0] = d[1] = d[2] = s[0]; d[3] = 255; break;
        case 2: d[0] = d[1] = d[2] = s[0]; d[3] = s[1]; break;
        case 3: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; break;
        default: memcpy(d, s, 4); break;
      }
    }
    status = out->rgba_size == (size_t)height * 256 ? VARU_PNG_OK : VARU_PNG_BAD_LAYOUT;
  }
  free(pixels);
  free(rows);
  pixels = NULL;
  rows = NULL;
  png_destroy_read_struct(&png, &info, NULL);
  return status;
}
