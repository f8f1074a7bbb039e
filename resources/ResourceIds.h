#pragma once
// The numbers of the program's resources, read by the resource script and by the windows that
// load them, so each is written once. Plain #define lines only: the resource compiler reads
// this file too.

// The window icon, big and small.
#define IDI_UPDATER 1000

// PNG pictures (resource type "PNG"), drawn by tools/make-artwork.py.
#define IDB_CLOSE 101              // 40 x 10: four 10 x 10 cells of the close and stop cross
#define IDB_BACKGROUND 102         // 253 x 253: panel, caption band and border, nine-sliced
#define IDB_PROGRESS_FILL 105      // 168 x 6: stretched over the filled share of a bar
#define IDB_PROGRESS_HIGHLIGHT 106 // 150 x 26: slides over the fill
#define IDB_BUTTON 107             // 332 x 30: four 83 x 30 cells of a message box button
#define IDB_CAPTION_LOGO 109       // 21 x 19: the caption picture
