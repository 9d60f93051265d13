/*
 * Paints a custom caption and border over a dialog's non-client area and sets up the options that
 * decide whether it is used. ApplyDialogLook reads DialogFlags bit 0x40 (top-most) and bit 0x80
 * (own look), and picks the caption height. SetUpDialogLook stores those results in DialogState().
 * PaintOwnFrame draws into the window DC whenever HandleOwnFrameMessage intercepts WM_NCPAINT or
 * WM_NCACTIVATE. The overload without a TOwnFrame builds one from DialogState() and writes the
 * activation back, so SetUpDialogLook has to run first.
 */
#include "dialog/OwnFrame.h"

#include <cmath>

#include "dialog/DialogState.h"
#include "options/VezavuModuleOptions.h"

namespace RevavaRez {

namespace {

// Outer is used for outlines, Fill for the four border strips, and CaptionStart is the base colour
// the caption bands darken from.
struct TFrameColours {
  COLORREF Outer;
  COLORREF Fill;
  COLORREF CaptionStart;
};

constexpr TFrameColours kActive = {RGB(64, 64, 64), RGB(128, 128, 128), RGB(130, 155, 194)};
constexpr TFrameColours kInactive = {RGB(48, 48, 48), RGB(96, 96, 96), RGB(151, 151, 151)};

// Scales one channel by 0.96 and rounds it, so 130 becomes lround(124.8) = 125.
int Darker(int channel) {
  const long value = std::lround(channel * 0.96);
  return value > 255 ? 255 : static_cast<int>(value);
}

// Fill and Frame each create and delete their own brush, so no GDI object outlives one draw.
void Fill(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void Frame(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FrameRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

TDialogLook ApplyDialogLook(HWND dialog, const TVezavuModuleOptions& options) {
  TDialogLook look;
  look.TopMost = (options.DialogFlags() & 0x40) != 0;
  look.OwnLook = (options.DialogFlags() & 0x80) != 0;
  if (look.OwnLook) {
    // The own look keeps the small caption height, and both the layout and PaintOwnFrame use it.
    look.CaptionMetric = GetSystemMetrics(SM_CYSMCAPTION);
  } else {
    // Without the own look the tool-window style is dropped; SWP_FRAMECHANGED makes the window
    // recompute its non-client area, or the old frame would stay.
    SetWindowLongPtrA(dialog, GWL_EXSTYLE, GetWindowLongPtrA(dialog, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_TOOLWINDOW));
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    look.CaptionMetric = GetSystemMetrics(SM_CYCAPTION);
  }
  if (look.TopMost) SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return look;
}

void SetUpDialogLook(HWND dialog, const TVezavuModuleOptions& options) {
  TDialogState& state = DialogState();
  // Known before the window's style changes, which already paints the frame.
  state.OwnLook = (options.DialogFlags() & 0x80) != 0;
  // Starts active, so paints that come before any WM_NCACTIVATE use the active colours.
  state.FrameActive = true;
  const TDialogLook look = ApplyDialogLook(dialog, options);
  state.TopMost = look.TopMost;
  state.CaptionMetric = look.CaptionMetric;
}

void PaintOwnFrame(HWND dialog, const std::string& caption, const TOwnFrame& frame) {
  const bool active = frame.Active;
  const TFrameColours& colours = active ? kActive : kInactive;
  RECT window;
  if (!GetWindowRect(dialog, &window)) return;
  HDC dc = GetWindowDC(dialog);
  if (!dc) return;
  // GetWindowDC's origin is the window's top-left corner, so all rectangles are relative to the
  // window, not the screen.
  const RECT w = {0, 0, window.right - window.left, window.bottom - window.top};
  const int fx = GetSystemMetrics(SM_CXSIZEFRAME) - 1;
  const int fy = GetSystemMetrics(SM_CYSIZEFRAME) - 1;
  const RECT inner = {w.left + fx, w.top + fy, w.right - fx, w.bottom - fy};
  // The caption sits one pixel inside the sizing frame and is CaptionMetric - 1 high: with fy = 3
  // and a metric of 17, top is 4, bottom is 20, and the client starts at 21.
  RECT captionRect = {w.left + fx + 1, w.top + fy + 1, w.right - fx - 1, 0};
  captionRect.bottom = captionRect.top + frame.CaptionMetric - 1;
  const RECT client = {inner.left, captionRect.bottom + 1, inner.right, inner.bottom};

  RECT band = captionRect;
  int r = GetRValue(colours.CaptionStart), g = GetGValue(colours.CaptionStart), b = GetBValue(colours.CaptionStart);
  // Draws CaptionMetric / 5 nested bands, each 4% darker and 2 px smaller at the top and bottom. A
  // metric of 17 gives 3 bands, 16, 12 and 8 px high, with the darkest innermost. Even the first
  // band is darker than CaptionStart.
  for (int i = 0; i < frame.CaptionMetric / 5; ++i) {
    r = Darker(r);
    g = Darker(g);
    b = Darker(b);
    Fill(dc, band, RGB(r, g, b));
    band.top += 2;
    band.bottom -= 2;
  }

  Frame(dc, w, colours.Outer);
  RECT clientFrame = client;
  // Without detail mode, the client outline's top edge moves up to the row right under the caption
  // fill.
  if (!frame.DetailMode) --clientFrame.top;
  Frame(dc, clientFrame, colours.Outer);
  if (frame.DetailMode) Frame(dc, inner, colours.Outer);
  // The top, bottom, left and right strips between the outer outline and the inner rectangle,
  // inset one pixel so the outline stays visible.
  const RECT borders[4] = {{w.left + 1, w.top + 1, w.right - 1, inner.top},
                           {w.left + 1, inner.bottom, w.right - 1, w.bottom - 1},
                           {w.left + 1, inner.top, inner.left, inner.bottom},
                           {inner.right, inner.top, w.right - 1, inner.bottom}};
  for (const RECT& border : borders) Fill(dc, border, colours.Fill);

  // A caption font is selected only when one is given, and the old font is restored after drawing.
  HGDIOBJ oldFont = frame.CaptionFont ? SelectObject(dc, frame.CaptionFont) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  RECT text = captionRect;
  text.left += 4;
  const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT;
  // When active, a dark copy shifted one pixel right is drawn first as a shadow under the white
  // text; when inactive, light grey text is drawn with no shadow.
  if (active) {
    RECT shadow = text;
    OffsetRect(&shadow, 1, 0);
    SetTextColor(dc, RGB(34, 34, 34));
    DrawTextA(dc, caption.c_str(), -1, &shadow, format);
    SetTextColor(dc, RGB(255, 255, 255));
  } else {
    SetTextColor(dc, RGB(224, 224, 224));
  }
  DrawTextA(dc, caption.c_str(), -1, &text, format);
  if (oldFont) SelectObject(dc, oldFont);
  ReleaseDC(dialog, dc);
}

bool HandleOwnFrameMessage(HWND dialog, UINT message, WPARAM wParam, const std::string& caption, TOwnFrame& frame) {
  if (message == WM_NCPAINT) {
    PaintOwnFrame(dialog, caption, frame);
    // A zero result with true returned tells the dialog manager the message is handled, so the
    // default frame is not drawn over this one.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    return true;
  }
  if (message == WM_NCACTIVATE) {
    // Records the new activation before repainting, so the colours match it.
    frame.Active = wParam != FALSE;
    PaintOwnFrame(dialog, caption, frame);
    // Let the activation go on.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
    return true;
  }
  return false;
}

namespace {

// Returns a copy of DialogState() values; a change the handler makes to Active survives only if
// the caller writes it back.
TOwnFrame SharedFrame() {
  const TDialogState& state = DialogState();
  TOwnFrame frame;
  frame.CaptionMetric = state.CaptionMetric;
  frame.CaptionFont = state.Fonts.Caption;
  frame.DetailMode = state.DetailMode;
  frame.Active = state.FrameActive;
  return frame;
}

}  // namespace

bool HandleOwnFrameMessage(HWND dialog, UINT message, WPARAM wParam, const std::string& caption) {
  TOwnFrame frame = SharedFrame();
  const bool handled = HandleOwnFrameMessage(dialog, message, wParam, caption, frame);
  // Writes the activation back so the next message paints with it.
  DialogState().FrameActive = frame.Active;
  return handled;
}

}  // namespace RevavaRez
