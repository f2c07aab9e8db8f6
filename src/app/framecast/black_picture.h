// The built-in black picture: one MPEG-2 intra picture, 1920 x 1080, sequence header first
// (written at build time by gen_black_picture.py).
#ifndef FRAMECAST_BLACK_PICTURE_H
#define FRAMECAST_BLACK_PICTURE_H

extern const unsigned char BLACK_PICTURE[];
extern const unsigned BLACK_PICTURE_SIZE;

#endif
