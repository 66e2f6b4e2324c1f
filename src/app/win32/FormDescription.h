// The main window's layout on Windows: control identifiers, positions, sizes and fonts (the
// texts are those of every front end, app/WindowTexts.h). The end-to-end driver finds the
// controls by these identifiers.
#pragma once

#include "app/WindowTexts.h"

namespace app {

inline constexpr int kFormClientWidth = 297;
inline constexpr int kFormClientHeight = 152;

// Control identifiers (bbFlash and btnExit are children of pCtrl, the others of Form1).
enum ControlId : int {
    kIdCbDrv = 101,
    kIdLabel2 = 102,
    kIdEUpdate = 103,
    kIdPanel1 = 104,
    kIdPCtrl = 105,
    kIdBbFlash = 106,
    kIdBtnExit = 107,
    kIdProgressBar1 = 108,
};

struct ControlPlace {
    int id;
    int left, top, width, height;  // in the parent's client area
};

inline constexpr ControlPlace kControlPlaces[] = {
    {kIdCbDrv, 8, 8, 281, 21},        {kIdLabel2, 8, 44, 103, 16},     {kIdEUpdate, 120, 40, 169, 21},
    {kIdPanel1, 56, 72, 185, 41},     {kIdPCtrl, 8, 64, 280, 49},      {kIdBbFlash, 8, 8, 105, 30},
    {kIdBtnExit, 168, 8, 100, 30},    {kIdProgressBar1, 8, 128, 280, 18},
};

inline constexpr const char* kFontFace = "Verdana";
inline constexpr int kSmallFontPixels = 11;  // 8 pt
inline constexpr int kLargeFontPixels = 13;  // 10 pt

inline constexpr unsigned kTimer1Id = 1;

}  // namespace app
