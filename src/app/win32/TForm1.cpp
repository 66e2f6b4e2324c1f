#include "app/win32/TForm1.h"

#include <commctrl.h>

#include <string>

#include "app/FormLayout.h"
#include "app/WindowTexts.h"
#include "app/win32/ExceptionBox.h"
#include "app/win32/Panel.h"
#include "app/win32/ShutdownBlock.h"

namespace app {

namespace {

constexpr const char* kFormClass = "TForm1";
// A fixed single border with caption, system menu and minimize box; no maximize box.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_TOPMOST | WS_EX_CONTROLPARENT;
constexpr COLORREF kVersionFieldRgb = RGB(kVersionFieldColour.red, kVersionFieldColour.green, kVersionFieldColour.blue);
constexpr unsigned kTimer1Id = 1;

HFONT CreateFormFont(FontStyle style) {
    return ::CreateFontA(-style.pixels, 0, 0, 0, style.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, kFontFace);
}

void RegisterFormClass() {
    static const bool registered = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = ::DefWindowProcA;  // replaced per window, see CreateForm
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kFormClass;
        windowClass.hIcon = ::LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
        return ::RegisterClassExA(&windowClass) != 0;
    }();
    if (!registered) throw std::runtime_error("cannot register the main window's class");
}

}  // namespace

HWND TForm1::CreateControl(DWORD exStyle, const char* windowClass, const char* text, DWORD style, HWND parent,
                           const ControlPlace& place, int extraHeight) const {
    HWND control = ::CreateWindowExA(exStyle, windowClass, text, WS_CHILD | style, place.left, place.top, place.width,
                                     place.height + extraHeight, parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.id)),
                                     ::GetModuleHandleA(nullptr), nullptr);
    if (control == nullptr) throw std::runtime_error(std::string("cannot create the control ") + windowClass);
    ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(place.font)), FALSE);
    return control;
}

HFONT TForm1::FontOf(FontStyle style) const {
    for (const auto& [fontStyle, font] : fonts_) {
        if (fontStyle == style) return font;
    }
    return nullptr;
}

TForm1::TForm1(HWND applicationWindow, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
               std::chrono::milliseconds tick, update::UpdaterOptions options, runlog::RunRecorder* recorder)
    : applicationWindow_(applicationWindow),
      tick_(tick),
      presenter_(*this, *this, packageBytes, WithShutdownBlock(std::move(options)), recorder) {
    CreateForm(applicationWindow);
    CreateControls();
    presenter_.Start();
}

TForm1::~TForm1() {
    StopTimer();
    if (form_ != nullptr) {
        ::SetWindowLongPtrA(form_, GWLP_USERDATA, 0);
        ::DestroyWindow(form_);
    }
    for (const auto& [style, font] : fonts_) {
        if (font != nullptr) ::DeleteObject(font);
    }
    if (versionFieldBrush_ != nullptr) ::DeleteObject(versionFieldBrush_);
}

void TForm1::CreateForm(HWND applicationWindow) {
    RegisterFormClass();
    RegisterPanelClass();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    RECT frame{0, 0, kFormClientWidth, kFormClientHeight};
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Centred on the screen before the preparation, so that its message boxes sit where the
    // window will.
    const int left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    form_ = ::CreateWindowExA(kFormExStyle, kFormClass, "", kFormStyle, left, top, width, height, applicationWindow,
                              nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (form_ == nullptr) throw std::runtime_error("cannot create the main window");
    ::SetWindowLongPtrA(form_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrA(form_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::FormProc));
}

void TForm1::CreateControls() {
    std::size_t next = 0;
    for (const FontStyle style : {kSmallFont, kSmallBoldFont, kLargeFont, kLargeBoldFont}) {
        fonts_[next++] = {style, CreateFormFont(style)};
    }
    versionFieldBrush_ = ::CreateSolidBrush(kVersionFieldRgb);
    ::SendMessageA(form_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(kSmallFont)), FALSE);

    // The drop-down part is created taller than the closed list, which keeps its 21 pixels.
    constexpr ControlPlace list = PlaceOf(kIdCbDrv);
    cbDrv = CreateControl(0, WC_COMBOBOXA, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, form_, list,
                          8 * 13 + 2);
    ::SendMessageA(cbDrv, CB_SETITEMHEIGHT, 0, 13);
    ::SendMessageA(cbDrv, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), list.height - 6);

    Label2 = CreateControl(0, WC_STATICA, kVersionLabel, SS_LEFT | WS_VISIBLE, form_, PlaceOf(kIdLabel2));

    eUpdate = CreateControl(WS_EX_CLIENTEDGE, WC_EDITA, "", ES_READONLY | ES_AUTOHSCROLL | WS_VISIBLE, form_,
                            PlaceOf(kIdEUpdate));
    editProc_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(eUpdate, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::VersionFieldProc)));
    ::SetWindowLongPtrA(eUpdate, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    Panel1 = CreateControl(0, kPanelClass, kNoDeviceText, WS_VISIBLE | WS_CLIPSIBLINGS, form_, PlaceOf(kIdPanel1));

    // pCtrl lies over Panel1 and hides its message while shown; hidden at start.
    pCtrl = CreateControl(WS_EX_CONTROLPARENT, kPanelClass, "", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, form_,
                          PlaceOf(kIdPCtrl));
    bbFlash = CreateControl(0, WC_BUTTONA, kUpdateButton, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED, pCtrl,
                            PlaceOf(kIdBbFlash));
    btnExit = CreateControl(0, WC_BUTTONA, kExitButton, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, pCtrl,
                            PlaceOf(kIdBtnExit));

    ProgressBar1 = CreateControl(0, PROGRESS_CLASSA, "", WS_VISIBLE, form_, PlaceOf(kIdProgressBar1));
    ::SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, 100);
    ::SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);

    // The order of the children is the tab order (cbDrv, pCtrl, Panel1, ProgressBar1) and
    // the stacking order: pCtrl above Panel1.
    HWND previous = HWND_TOP;
    for (HWND control : {cbDrv, pCtrl, Panel1, Label2, eUpdate, ProgressBar1}) {
        ::SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = control;
    }

    // Timer1 runs from the window's creation until the end of the first wait.
    StartTimer();
}

update::UpdaterOptions TForm1::WithShutdownBlock(update::UpdaterOptions options) {
    if (!options.holdOffSleep) return options;
    // Asked for only during an update, when the window exists.
    options.holdOffSleep = [this, system = std::move(options.holdOffSleep)] {
        return HoldOffWithWindow(form_, shutdownBlocked_, system);
    };
    return options;
}

void TForm1::Show() {
    ::ShowWindow(form_, SW_SHOW);
    ::SetForegroundWindow(form_);
}

void TForm1::Restore() {
    if (form_ == nullptr) return;
    ::ShowWindow(form_, SW_SHOW);
    ::SetForegroundWindow(::GetLastActivePopup(applicationWindow_));
}

void TForm1::CloseFromDesktop() { ::SendMessageA(form_, WM_CLOSE, 0, 0); }

void TForm1::Dispatch(MSG& message) {
    if (message.hwnd != nullptr && form_ != nullptr && ::IsDialogMessageA(form_, &message)) return;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
}

void TForm1::StartTimer() {
    if (::SetTimer(form_, kTimer1Id, static_cast<UINT>(tick_.count()), nullptr) != 0) timerRunning_ = true;
}

void TForm1::StopTimer() {
    if (timerRunning_ && form_ != nullptr) ::KillTimer(form_, kTimer1Id);
    timerRunning_ = false;
}

// --- FormView ----------------------------------------------------------------------------

void TForm1::SetCaption(std::string_view text) { ::SetWindowTextA(form_, std::string(text).c_str()); }

void TForm1::SetVersionText(std::string_view text) { ::SetWindowTextA(eUpdate, std::string(text).c_str()); }

void TForm1::ShowCurrentException() { app::ShowCurrentException(form_); }

// --- Shell -------------------------------------------------------------------------------

platform::MessageAnswer TForm1::ShowMessage(const platform::MessageBox& box) {
    UINT type = box.buttons == platform::MessageButtons::YesNo ? MB_YESNO : MB_OK;
    if (box.icon == platform::MessageIcon::Information) type |= MB_ICONINFORMATION;
    // Owned by the form once it is on screen, before that by the application window; a box
    // without a caption of its own gets the system's ("Error").
    HWND owner = ::IsWindowVisible(form_) ? form_ : applicationWindow_;
    const int answer = ::MessageBoxA(owner, box.text.c_str(), box.caption ? box.caption->c_str() : nullptr, type);
    switch (answer) {
        case IDYES:
            return platform::MessageAnswer::Yes;
        case IDNO:
            return platform::MessageAnswer::No;
        default:
            return box.buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::No
                                                                  : platform::MessageAnswer::Ok;
    }
}

void TForm1::ProcessMessages() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quitRequested_ = true;
            break;
        }
        Dispatch(message);
    }
}

void TForm1::WaitTicks(std::int32_t ticks, const platform::TickReport& eachTick) {
    if (!timerRunning_) StartTimer();
    // GetMessage blocks until the next message (a tick at the latest), so the wait keeps the
    // window alive without spinning the processor.
    presenter_.WaitTicks(ticks, eachTick, [this] {
        MSG message;
        if (::GetMessageA(&message, nullptr, 0, 0) <= 0) {
            quitRequested_ = true;
            return WaitTurn::Ended;
        }
        Dispatch(message);
        return WaitTurn::Counting;
    });
    StopTimer();
}

void TForm1::PrepareProgress() {
    const LRESULT position = ::SendMessageA(ProgressBar1, PBM_GETPOS, 0, 0);
    ::SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, 60);
    ::SendMessageA(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TForm1::SetProgressPosition(int position) {
    // The control keeps a position past the range at the range's end: the bar is full.
    ::SendMessageA(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TForm1::AddDriveLine(std::string_view text) {
    ::SendMessageA(cbDrv, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::string(text).c_str()));
}

void TForm1::SetDriveLine(int index, std::string_view text) {
    const int count = static_cast<int>(::SendMessageA(cbDrv, CB_GETCOUNT, 0, 0));
    if (index < 0 || index >= count) return;
    const int selected = SelectedDriveLine();
    ::SendMessageA(cbDrv, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
    ::SendMessageA(cbDrv, CB_INSERTSTRING, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(std::string(text).c_str()));
    ::SendMessageA(cbDrv, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void TForm1::SelectDriveLine(int index) {
    // Out of range clears the selection, as -1 does; no change notification is sent.
    ::SendMessageA(cbDrv, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TForm1::SelectedDriveLine() const { return static_cast<int>(::SendMessageA(cbDrv, CB_GETCURSEL, 0, 0)); }

void TForm1::FocusDriveList() { ::SetFocus(cbDrv); }

void TForm1::SetDriveListVisible(bool visible) { ::ShowWindow(cbDrv, visible ? SW_SHOW : SW_HIDE); }

void TForm1::SetControlsVisible(bool visible) { ::ShowWindow(pCtrl, visible ? SW_SHOW : SW_HIDE); }

void TForm1::SetUpdateEnabled(bool enabled) { ::EnableWindow(bbFlash, enabled ? TRUE : FALSE); }

void TForm1::SetExitEnabled(bool enabled) { ::EnableWindow(btnExit, enabled ? TRUE : FALSE); }

void TForm1::HideSystemMenu() { SetSystemMenu(false); }

void TForm1::ShowSystemMenu() { SetSystemMenu(true); }

void TForm1::SetSystemMenu(bool shown) {
    systemMenuShown_ = shown;
    // Without the system menu the caption has no close or minimize box either.
    const LONG_PTR style = ::GetWindowLongPtrA(form_, GWL_STYLE);
    const LONG_PTR changed = shown ? style | WS_SYSMENU : style & ~static_cast<LONG_PTR>(WS_SYSMENU);
    if (changed == style) return;
    ::SetWindowLongPtrA(form_, GWL_STYLE, changed);
    ::SetWindowPos(form_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TForm1::RequestWindowClose() {
    programClose_ = true;
    ::SendMessageA(form_, WM_CLOSE, 0, 0);
    programClose_ = false;
}

void TForm1::RequestQuit() {
    // The main message loop stops at its next turn; the posted message wakes it up.
    quitRequested_ = true;
    ::PostMessageA(form_, WM_NULL, 0, 0);
}

// --- Handlers ----------------------------------------------------------------------------

void TForm1::cbDrvChange() { presenter_.cbDrvChange(SelectedDriveLine()); }

void TForm1::Timer1Timer() { presenter_.Timer1Timer(); }

void TForm1::FormClose() { presenter_.FormClose(); }

void TForm1::btnExitClick() { presenter_.btnExitClick(); }

void TForm1::eUpdateClick() { presenter_.eUpdateClick(); }

void TForm1::bbFlashClick() { presenter_.bbFlashClick(); }

// --- Window procedures -------------------------------------------------------------------

LRESULT CALLBACK TForm1::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    return form->HandleMessage(message, wParam, lParam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == kIdBbFlash && code == BN_CLICKED) bbFlashClick();
            if (id == kIdBtnExit && code == BN_CLICKED) btnExitClick();
            if (id == kIdCbDrv && code == CBN_SELCHANGE) cbDrvChange();
            return 0;
        }
        case WM_TIMER:
            if (wParam == kTimer1Id) Timer1Timer();
            return 0;
        case WM_CTLCOLORSTATIC:
            // The read-only version field asks for its colours as a static control does.
            if (reinterpret_cast<HWND>(lParam) == eUpdate) {
                ::SetBkColor(reinterpret_cast<HDC>(wParam), kVersionFieldRgb);
                return reinterpret_cast<LRESULT>(versionFieldBrush_);
            }
            break;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE:
                    // The application window is what minimises (its button is the one on the
                    // taskbar); the form goes away with it and comes back when it is restored.
                    ::ShowWindow(applicationWindow_, SW_MINIMIZE);
                    ::ShowWindow(form_, SW_HIDE);
                    return 0;
                case SC_CLOSE:
                    if (!systemMenuShown_) return 0;
                    break;
                case SC_MAXIMIZE:
                case SC_SIZE:
                    return 0;  // fixed size
                default:
                    break;
            }
            break;
        case WM_QUERYENDSESSION:
            // Logging off or shutting down in the middle of a flash can leave the drive unusable.
            return shutdownBlocked_ ? FALSE : TRUE;
        case WM_CLOSE:
            // A close the program did not send itself comes from the desktop.
            if (presenter_.CloseRequested(!programClose_)) ::ShowWindow(form_, SW_HIDE);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(form_, message, wParam, lParam);
}

LRESULT CALLBACK TForm1::VersionFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    // Every press of the left button is one click; the second press of a double click
    // arrives as a double click.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) form->eUpdateClick();
    return ::CallWindowProcA(form->editProc_, window, message, wParam, lParam);
}

}  // namespace app
