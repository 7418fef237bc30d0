// Built-in images of the tray icon and the parent window (XPM, transparent background).
#include "tray/shell/TrayIcons.h"

// The 16 x 16 frames are one glyph in their own "b" colour, plain or with the message mark
// ("r") at its top right; the two share their lower rows.
#define GLYPH_16_LOWER_ROWS                                                                             \
    "bbbbbbbwwbbbbbbb", "bbbbbbbwwbbbbbbb", " bbbbbbwwbbbbbb ", " bbbbbbwwbbbbbb ", " bbbbbbwwbbbbbb ", \
        "  bbwwwwwwwwbb  ", "   bbbbbbbbbb   ", "    bbbbbbbb    ", "       bb       "
#define GLYPH_16_ROWS                                                                                   \
    "       bb       ", "    bbbbbbbb    ", "   bbbbbbbbbb   ", "  bbbbbbbbbbbb  ", " bbbbbwwwwbbbbb ", \
        " bbbbwwwwwwbbbb ", " bbbbbbwwbbbbbb ", GLYPH_16_LOWER_ROWS
#define MESSAGE_GLYPH_16_ROWS                                                                           \
    "       bb   rr  ", "    bbbbbbbrrrr ", "   bbbbbbbrrrrrr", "  bbbbbbbbrrwwrr", " bbbbbwwwwrrrrrr", \
        " bbbbwwwwwwrrrr ", " bbbbbbwwbbbrrb ", GLYPH_16_LOWER_ROWS

const char* const logoff_16_xpm[] = {"16 16 3 1", "  c None", "b c #727272", "w c gray100", GLYPH_16_ROWS};
const char* const login_16_xpm[] = {"16 16 3 1", "  c None", "b c #1490CD", "w c gray100", GLYPH_16_ROWS};
const char* const transfer_1_16_xpm[] = {"16 16 3 1", "  c None", "b c #87BD43", "w c gray100", GLYPH_16_ROWS};
const char* const transfer_2_16_xpm[] = {"16 16 3 1", "  c None", "b c #189F96", "w c gray100", GLYPH_16_ROWS};
const char* const message_16_xpm[] = {"16 16 4 1",   "  c None",    "b c #1490CD",
                                      "w c gray100", "r c #E60012", MESSAGE_GLYPH_16_ROWS};
const char* const message_transfer_1_16_xpm[] = {"16 16 4 1",   "  c None",    "b c #89BE45",
                                                 "w c gray100", "r c #E60012", MESSAGE_GLYPH_16_ROWS};
const char* const message_transfer_2_16_xpm[] = {"16 16 4 1",   "  c None",    "b c #1EA097",
                                                 "w c gray100", "r c #E60012", MESSAGE_GLYPH_16_ROWS};

#undef MESSAGE_GLYPH_16_ROWS
#undef GLYPH_16_ROWS
#undef GLYPH_16_LOWER_ROWS

// The straight part of the stem in the 48 x 48 icon: ten equal rows.
#define STEM_48_ROW " eabbbbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbbbae "

const char* const logoff_48_xpm[] = {"48 48 5 1",
                                     "  c None",
                                     "b c #737373",
                                     "a c #7B7376",
                                     "e c #949394",
                                     "m c #F3F4F5",
                                     "                                                ",
                                     "                 eeeeeeeeeeeeee                 ",
                                     "               eeeeaaaaaaaaaaeeee               ",
                                     "             eeeaaabbbbbbbbbbaaaeee             ",
                                     "           eeeaabbbbbbbbbbbbbbbbaaeee           ",
                                     "          eeaabbbbbbbbbbbbbbbbbbbbaaee          ",
                                     "        eeeabbbbbbbbbbbbbbbbbbbbbbbbaeee        ",
                                     "       eeaabbbbbbbbbbbbbbbbbbbbbbbbbbaaee       ",
                                     "      eeaabbbbbbbbbbbbbbbbbbbbbbbbbbbbaaee      ",
                                     "      eaabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbaae      ",
                                     "     eeabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbaee     ",
                                     "    eeabbbbbbbbbbbbbbbmmmmbbbbbbbbbbbbbbbaee    ",
                                     "    eabbbbbbbbbbbbbbmmmmmmmmbbbbbbbbbbbbbbae    ",
                                     "   eeabbbbbbbbbbbbbmmmmmmmmmmbbbbbbbbbbbbbaee   ",
                                     "   eabbbbbbbbbbbbbmmmmmmmmmmmmbbbbbbbbbbbbbae   ",
                                     "  eeabbbbbbbbbbbbmmmmmmmmmmmmmmbbbbbbbbbbbbaee  ",
                                     "  eabbbbbbbbbbbbmmmmmmmmmmmmmmmmbbbbbbbbbbbbae  ",
                                     " eeabbbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbbaee ",
                                     " eeabbbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbbaee ",
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     STEM_48_ROW,
                                     " eeabbbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbbaee ",
                                     " eeabbbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbbaee ",
                                     "  eabbbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbbae  ",
                                     "  eeabbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbaee  ",
                                     "   eabbbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbbae   ",
                                     "   eeabbbbbbbbbbbbbbbmmmmmmbbbbbbbbbbbbbbbaee   ",
                                     "    eabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbae    ",
                                     "    eeabbbbbmmmmmmmmmmmmmmmmmmmmmmmmbbbbbaee    ",
                                     "     eeabbbbmmmmmmmmmmmmmmmmmmmmmmmmbbbbaee     ",
                                     "      eaabbbmmmmmmmmmmmmmmmmmmmmmmmmbbbaae      ",
                                     "      eeaabbbbbbbbbbbbbbbbbbbbbbbbbbbbaaee      ",
                                     "       eeaabbbbbbbbbbbbbbbbbbbbbbbbbbaaee       ",
                                     "        eeeabbbbbbbbbbbbbbbbbbbbbbbbaeee        ",
                                     "          eeaabbbbbbbbbbbbbbbbbbbbaaee          ",
                                     "           eeeaabbbbbbbbbbbbbbbbaaeee           ",
                                     "             eeeaaabbbbbbbbbbaaaeee             ",
                                     "               eeeeaaaaaaaaaaeeee               ",
                                     "                 eeeeeeeeeeeeee                 ",
                                     "                                                "};

#undef STEM_48_ROW
