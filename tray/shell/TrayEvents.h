// The tray's GUI event types: fixed numbers, posted with window id 0 from any thread on
// the tray icon object and handled on the GUI thread.
#pragma once

inline constexpr int wxEVT_OPENFILEDIALOG = 13000;
inline constexpr int wxEVT_DIRDIALOG = 13001;
inline constexpr int wxEVT_SHOWDROPZONE = 13002;
inline constexpr int wxEVT_HIDEDROPZONE = 13003;
inline constexpr int wxEVT_START_ANIMATE_TIMER = 13004;
inline constexpr int wxEVT_OPEN_ASKRESUMEDIALOG = 13005;
inline constexpr int wxEVT_DOWNLOADPATHDIALOG = 13006;
inline constexpr int wxEVT_TRAY_OPEN_ASKRESUMEDIALOG = 13007;
inline constexpr int wxEVT_SELECTFOLDERDIALOG = 13008;
inline constexpr int wxEVT_SHOW_TASKBAR_MASSAGE = 13009;
inline constexpr int wxEVT_ADDLOCALFILES = 13010;
