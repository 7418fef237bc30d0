// Built-in XPM images: 16 x 16 tray icon frames and the 48 x 48 parent-window icon.
#pragma once

extern const char* const logoff_16_xpm[];
extern const char* const login_16_xpm[];
extern const char* const transfer_1_16_xpm[];
extern const char* const transfer_2_16_xpm[];
extern const char* const message_16_xpm[];
extern const char* const message_transfer_1_16_xpm[];
extern const char* const message_transfer_2_16_xpm[];
extern const char* const logoff_48_xpm[];
