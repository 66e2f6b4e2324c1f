// The main window's layout, the same in every window: the form's size, where each control
// sits in its parent, how big it is and which font it wears, and the version field's colour
// (the texts are in app/WindowTexts.h). The Win32 window also uses the identifiers as its
// controls' ids, by which its end-to-end driver finds them.
#pragma once

namespace app {

inline constexpr int kFormClientWidth = 297;
inline constexpr int kFormClientHeight = 152;

// bbFlash and btnExit are children of pCtrl, the others of Form1.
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

inline constexpr const char* kFontFace = "Verdana";

struct FontStyle {
    int pixels;
    bool bold;
    friend constexpr bool operator==(const FontStyle&, const FontStyle&) = default;
};

inline constexpr FontStyle kSmallFont{11, false};  // 8 pt, the form's own
inline constexpr FontStyle kSmallBoldFont{11, true};
inline constexpr FontStyle kLargeFont{13, false};  // 10 pt
inline constexpr FontStyle kLargeBoldFont{13, true};

struct ControlPlace {
    ControlId id;
    const char* name;
    int left, top, width, height;  // in the parent's client area
    FontStyle font;
};

inline constexpr ControlPlace kControlPlaces[] = {
    {kIdCbDrv, "cbDrv", 8, 8, 281, 21, kSmallFont},
    {kIdLabel2, "Label2", 8, 44, 103, 16, kLargeFont},
    {kIdEUpdate, "eUpdate", 120, 40, 169, 21, kSmallBoldFont},
    {kIdPanel1, "Panel1", 56, 72, 185, 41, kSmallFont},
    {kIdPCtrl, "pCtrl", 8, 64, 280, 49, kSmallFont},
    {kIdBbFlash, "bbFlash", 8, 8, 105, 30, kLargeBoldFont},
    {kIdBtnExit, "btnExit", 168, 8, 100, 30, kLargeBoldFont},
    {kIdProgressBar1, "ProgressBar1", 8, 128, 280, 18, kSmallFont},
};

// Looked up at compile time: an identifier missing from the table does not compile.
consteval const ControlPlace& PlaceOf(ControlId id) {
    for (const ControlPlace& place : kControlPlaces) {
        if (place.id == id) return place;
    }
    throw "a control without a place";
}

// The classic desktop colour of an inactive window border, which the version field wears.
struct Colour {
    int red, green, blue;
};
inline constexpr Colour kVersionFieldColour{212, 208, 200};

}  // namespace app
