/*
 * Shows the exception report as a modal dialog box, lays out its controls and keeps what the user
 * chose. ShowExceptionDialog runs DialogBoxParamA in a loop. MainDialogProc wraps Dispatch, which
 * sends WM_INITDIALOG to InitDialog; other messages reach the layout, paint, command and timer
 * handlers only for the dialog stored in DialogState().CurrentDialog. InitDialog fills DialogState
 * flags such as SendingPossible and BottomAreaHeight, which Layout and Paint read later. Destroy
 * copies the check boxes back to ProcessingState and frees the GDI objects. ApplyDetailMode
 * switches between a compact window sized to the message and a resizable tabbed window whose
 * geometry is saved.
 */
#include "dialog/ExceptionDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ExceptionLog.h"
#include "core/VArevText.h"
#include "dialog/DialogFonts.h"
#include "dialog/DialogGeometry.h"
#include "dialog/DialogPages.h"
#include "dialog/DialogResources.h"
#include "dialog/DialogState.h"
#include "dialog/DialogTimers.h"
#include "dialog/ListViewItems.h"
#include "dialog/OwnFrame.h"
#include "events/EventChain.h"
#include "options/LibraryState.h"
#include "options/VezavuModuleOptionsEx.h"
#include "processing/ProcessingState.h"
#include "processing/ReportLog.h"
#include "report/ReportFiles.h"

namespace RevavaRez {

namespace {

// The layout's base sizes in pixels: the tab page, the text area and the
// window the template makes.
constexpr int kBaseWidth = 466;
constexpr int kBaseHeight = 252;
constexpr int kPageWidth = 451;
constexpr int kPageHeight = 131;
constexpr int kTextWidth = 410;
// The compact window is at most kCompactLimit pixels wide, because text lines are capped at that
// width less the margins, and it is never narrower than kCompactMinimum.
constexpr int kCompactLimit = 640;
constexpr int kCompactMinimum = 250;
// Flags of the message box that ShowExceptionDialog shows on NT when the dialog never painted.
constexpr UINT kFallbackBoxFlags = MB_ICONHAND | MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION;

// Throws when no options are loaded; inside the dialog procedure MainDialogProc catches this and
// ends the dialog, and in ShowExceptionDialog the outer catch keeps it for rethrowing.
const TVezavuModuleOptionsEx& Options() {
  const TLibraryState& library = LibraryState();
  if (!library.Options) throw std::logic_error("The exception dialog has no options.");
  return *library.Options;
}

const std::string& Text(int index) { return Options().TextAt(index); }

HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

void SetFont(HWND dialog, int id, HFONT font) {
  if (font) SendMessageA(Item(dialog, id), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void Show(HWND dialog, int id, bool shown) { ShowWindow(Item(dialog, id), shown ? SW_SHOW : SW_HIDE); }

// Selects the font only if one is given and restores the previous one, so the caller's DC is left
// as it was.
SIZE TextSize(HDC dc, HFONT font, const std::string& text) {
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size = {0, 0};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old) SelectObject(dc, old);
  return size;
}

// The close button appears only once the error count is above CloseButtonAfter; with
// CloseButtonAfter 1 it shows from the second error on.
bool CloseButtonShown() {
  const TVezavuModuleOptionsEx& options = Options();
  return options.ShowCloseButton() && ProcessingState().ErrorCount > options.CloseButtonAfter();
}

// Each optional tab follows one bit of the log flags; the custom data tab depends instead on
// whether there is any custom text.
bool ModulesTab() { return (Options().LogFlags() & 0x10) != 0; }
bool CpuTab() { return (Options().LogFlags() & 0x20) != 0; }
bool CustomDataTab() { return !ProcessingState().CustomDataText.empty(); }

void SetFlat(HWND dialog, bool flat) {
  for (int id : {kIdOk, kIdClose, kIdDetails, kIdSendBox, kIdScreenshotBox, kIdCopyBox}) {
    HWND control = Item(dialog, id);
    LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
    SetWindowLongPtrA(control, GWL_STYLE, flat ? (style | BS_FLAT) : (style & ~LONG_PTR(BS_FLAT)));
  }
}

// Splits on CR, LF or CRLF, where a CRLF pair counts as one break. The result always has at least
// one entry: "a\r\nb\n" gives "a", "b", "".
std::vector<std::string> MessageLines(const std::string& message) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

void LayoutCompact(HWND dialog) {
  TDialogState& state = DialogState();
  const std::string& message = ProcessingState().LastExceptionMessage;
  SetDlgItemTextA(dialog, kIdMessage, message.c_str());
  const int frameWidth = GetSystemMetrics(SM_CXDLGFRAME);
  const int frameHeight = GetSystemMetrics(SM_CYDLGFRAME);
  // margins is the part of the window width that holds no text. With a 3-pixel frame it is 64, so
  // limit is 640 - 64 = 576.
  const int margins = 2 * frameWidth + 58;
  const int limit = kCompactLimit - margins;

  std::vector<std::string> lines = MessageLines(message);
  // An extra line holds the send and copy captions side by side, so the window is wide enough for
  // both check boxes.
  lines.push_back(Text(18) + "    " + Text(20));
  int width = 0;
  int height = 0;
  int lineHeight = 0;
  if (HDC dc = GetDC(dialog)) {
    for (std::string& line : lines) {
      // An empty line becomes a space so that it still measures a height and counts as a row.
      if (line.empty()) line = " ";
      const SIZE size = TextSize(dc, state.Fonts.Normal, line);
      int lineWidth = size.cx + 16;
      if (lineWidth > limit) {
        // A line wider than limit adds wrapped rows. With limit 576 and lineWidth 1200, (1200 -
        // 576 + 16) / 576 + 1 = 2 extra rows, plus the one added below, gives three.
        height += size.cy * ((lineWidth - limit + 16) / limit + 1);
        lineWidth = limit;
      }
      width = std::max(width, lineWidth);
      height += size.cy;
      // Keeps the last line's height so the cut below can trim to whole lines.
      lineHeight = size.cy;
    }
    ReleaseDC(dialog, dc);
  }
  const int windowWidth = std::max(width + margins, kCompactMinimum);
  const int fixedHeight = 2 * frameHeight + state.CaptionMetric + 86;
  // The first 39 pixels of text fit in fixedHeight, so only text beyond that grows the window: a
  // height of 65 adds 26.
  int windowHeight = std::max(height - 39, 0) + fixedHeight;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - windowWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - windowHeight) / 2;
  // The window rectangle includes the bottom area that holds the check boxes and link.
  RECT window = {left, top, left + windowWidth, top + windowHeight + state.BottomAreaHeight};
  // A long message must not push the buttons and boxes off the screen: the
  // message is cut to what the work area leaves it.
  const RECT work = WorkAreaFor(window);
  const int excess = (window.bottom - window.top) - (work.bottom - work.top);
  if (excess > 0 && height > 39) {
    // Whole lines only.
    const int kept = height - excess;
    // Example: height 130, excess 30 and lineHeight 13 give kept 100, cut to 91, which is seven
    // whole lines. The text never drops below 39 pixels.
    height = std::max(lineHeight > 0 ? kept - kept % lineHeight : kept, 39);
    windowHeight = height - 39 + fixedHeight;
    window.bottom = window.top + windowHeight + state.BottomAreaHeight;
  }
  window = MovedInside(window, work);
  // The message control gets the possibly cut height, so text past it is not shown.
  MoveWindow(Item(dialog, kIdMessage), 48, 8, windowWidth - margins, height, TRUE);
  SetWindowPos(dialog, nullptr, window.left, window.top, windowWidth, window.bottom - window.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The compact layout has no tabs.
  Show(dialog, kIdTabs, false);
}

// In detailed mode the message control shows a fixed text, and the exception message is left to
// the tab pages.
void LayoutDetailed(HWND dialog) {
  TDialogState& state = DialogState();
  SetDlgItemTextA(dialog, kIdMessage, Text(3).c_str());
  LoadDialogGeometry();
  const TDialogGeometry& g = state.Geometry;
  Show(dialog, kIdTabs, true);
  // The placement keeps the stored size as the normal one of a window that
  // opens maximised.
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  GetWindowPlacement(dialog, &placement);
  placement.flags = 0;
  // 3 and 6 are the values Layout stores for maximised and minimised.
  placement.showCmd = g.ShowState == 3 ? SW_SHOWMAXIMIZED : g.ShowState == 6 ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  // The stored height excludes the bottom area, since Layout subtracts it, so it is added back
  // here.
  placement.rcNormalPosition = {g.Left, g.Top, g.Left + g.Width, g.Top + g.Height + state.BottomAreaHeight};
  SetWindowPlacement(dialog, &placement);
}

// w and h are the client size from WM_SIZE; every position is the template's base layout shifted
// by dx and dy.
void Layout(HWND dialog, int w, int h, WPARAM kind) {
  TDialogState& state = DialogState();
  const int dx = w - kBaseWidth;
  const int dy = h - kBaseHeight;
  const int bottom = state.BottomAreaHeight;
  MoveWindow(Item(dialog, kIdTabs), 4, 52, kPageWidth + dx + 7, kPageHeight + dy - bottom + 31, TRUE);
  RECT client = {0, 0, w, h};
  const RECT page = {6, 80, kPageWidth + dx + 5, kPageHeight + dy - bottom + 69};
  HRGN region = CreateRectRgnIndirect(&client);
  HRGN kept = CreateRectRgnIndirect(&page);
  if (region && kept) {
    // Invalidates the whole client except the page rectangle, without erasing, so the dialog does
    // not repaint over the page area.
    CombineRgn(region, region, kept, RGN_DIFF);
    InvalidateRgn(dialog, region, FALSE);
  }
  if (kept) DeleteObject(kept);
  if (region) DeleteObject(region);
  if (state.DetailMode) MoveWindow(Item(dialog, kIdMessage), 48, 8, kTextWidth + dx, 42, TRUE);

  int buttonWidth = 75;
  if (HDC dc = GetDC(dialog)) {
    for (int text = 14; text <= 17; ++text)
      buttonWidth = std::max<int>(buttonWidth, TextSize(dc, state.Fonts.Normal, Text(text) + "O").cx);
    const int right = w - 4;
    // The link sits on the send box row at y + 34. When the copy box takes the right side of that
    // row, the link moves one row (16 pixels) down.
    const int top = h - bottom - 32 + 34 + (state.CopyOffered ? 16 : 0);
    state.LinkRect = {right - TextSize(dc, state.Fonts.Link, Text(21)).cx, top, right, top + 13};
    ReleaseDC(dialog, dc);
  }
  const int y = h - bottom - 32;
  MoveWindow(Item(dialog, kIdOk), (w - buttonWidth) / 2, y, buttonWidth, 25, TRUE);
  MoveWindow(Item(dialog, kIdClose), 5, y, buttonWidth, 25, TRUE);
  Show(dialog, kIdClose, CloseButtonShown());
  MoveWindow(Item(dialog, kIdDetails), w - buttonWidth - 5, y, buttonWidth, 25, TRUE);
  Show(dialog, kIdDetails, (Options().DialogFlags() & 0x10) != 0);
  Show(dialog, kIdEtchedLine, false);
  // The send box takes the left half and the copy box the right half; the screenshot box sits one
  // row lower, indented under the send box.
  const int boxWidth = (w - 8) / 2;
  MoveWindow(Item(dialog, kIdSendBox), 4, y + 34, boxWidth, 16, TRUE);
  MoveWindow(Item(dialog, kIdCopyBox), w - boxWidth - 4, y + 34, boxWidth, 16, TRUE);
  MoveWindow(Item(dialog, kIdScreenshotBox), 23, y + 50, w / 2, 16, TRUE);
  SetDlgItemTextA(dialog, kIdSendBox, Text(18).c_str());
  SetDlgItemTextA(dialog, kIdCopyBox, Text(20).c_str());
  SetDlgItemTextA(dialog, kIdScreenshotBox, Text(19).c_str());
  for (int id : {kIdSendBox, kIdCopyBox, kIdScreenshotBox}) SetFont(dialog, id, state.Fonts.Normal);

  TDialogGeometry& g = state.Geometry;
  // Maximised or minimised windows record only their state; a normal detailed window also records
  // its size without the bottom area, and WM_MOVE records its position.
  if (kind == SIZE_MAXIMIZED) {
    g.ShowState = 3;
  } else if (kind == SIZE_MINIMIZED) {
    g.ShowState = 6;
  } else if (state.DetailMode) {
    RECT window;
    if (GetWindowRect(dialog, &window)) {
      g.ShowState = 1;
      g.Width = window.right - window.left;
      g.Height = window.bottom - window.top - bottom;
      g.WidthRecorded = true;
    }
  }
  // Runs after the tab control has been moved, so the page follows the new tab size.
  FitDialogPage(dialog);
}

void InitDialog(HWND dialog) {
  TDialogState& state = DialogState();
  const TVezavuModuleOptionsEx& options = Options();
  const TProcessingState& processing = ProcessingState();
  // Shrinks the dialog to zero size. ApplyDetailMode gives it its size before it is shown
  // normally. This resize's WM_SIZE is dropped by Dispatch because CurrentDialog is not yet set.
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
  state.CurrentDialog = dialog;

  SetUpDialogLook(dialog, options);

  // Sending needs a mail or web mode and no duplicate report; the screenshot is offered only when
  // sending is possible.
  state.SendingPossible = (options.MailMode() != 0 || options.WebMode() != 0) && !DuplicateFound;
  state.ScreenshotOffered = (options.SendFlags() & 0x10) != 0 && state.SendingPossible;
  state.CopyOffered = (options.DialogFlags() & 0x08) != 0;
  state.LinkShown = !Trim(options.SupportAddress()).empty();
  state.BottomAreaHeight =
      BottomAreaHeightFor(state.SendingPossible, state.ScreenshotOffered, state.CopyOffered, state.LinkShown);

  SetForegroundWindow(dialog);
  state.DetailMode = (options.DialogFlags() & 0x20) != 0;
  state.HeaderBitmap = LoadBitmapA(DialogResourceModule(), "RR_Error");
  state.HeaderSize = {0, 0};
  BITMAP picture;
  if (state.HeaderBitmap && GetObjectA(state.HeaderBitmap, sizeof(picture), &picture))
    state.HeaderSize = {picture.bmWidth, picture.bmHeight};
  // The own look uses a fixed grey background; otherwise the system button face colour is used.
  state.BackgroundBrush = CreateSolidBrush(state.OwnLook ? RGB(212, 208, 200) : GetSysColor(COLOR_BTNFACE));
  state.WhiteBrush = CreateSolidBrush(RGB(255, 255, 255));
  state.LinkHovered = false;
  CreateDialogFonts(dialog);

  SetDlgItemTextA(dialog, kIdOk, Text(14).c_str());
  SetDlgItemTextA(dialog, kIdClose, Text(options.CloseAction() != 0 ? 16 : 15).c_str());
  for (int id : {kIdMessage, kIdOk, kIdClose, kIdDetails, kIdTabs}) SetFont(dialog, id, state.Fonts.Normal);

  // The send box starts checked only if it was checked last time and the dialog flag allows it.
  // The screenshot box is enabled only while send is checked, as Command keeps it.
  const bool send = processing.SendChecked && (options.DialogFlags() & 0x02) != 0;
  CheckDlgButton(dialog, kIdSendBox, send ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(Item(dialog, kIdScreenshotBox), send);
  Show(dialog, kIdSendBox, state.SendingPossible);
  Show(dialog, kIdScreenshotBox, state.SendingPossible && state.ScreenshotOffered);
  CheckDlgButton(dialog, kIdScreenshotBox,
                 ScreenshotChecked && (options.DialogFlags() & 0x04) != 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kIdCopyBox, BST_UNCHECKED);
  Show(dialog, kIdCopyBox, state.CopyOffered);

  SetWindowTextA(dialog, Text(2).c_str());
  HWND tabs = Item(dialog, kIdTabs);
  // Tabs are inserted in this order, so a tab's index depends on which optional tabs exist;
  // TabOfPage maps a page to that index.
  std::vector<int> tabTexts = {4, 6};
  if (ModulesTab()) tabTexts.push_back(8);
  if (CpuTab()) tabTexts.push_back(10);
  if (CustomDataTab()) tabTexts.push_back(12);
  for (size_t i = 0; i < tabTexts.size(); ++i) {
    std::string caption = Text(tabTexts[i]);
    TCITEMA tab = {};
    tab.mask = TCIF_TEXT;
    // TCITEMA takes a non-const pointer, so the caption is copied into a local string.
    tab.pszText = &caption[0];
    SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&tab));
  }

  const int page = FirstPage(options.FirstTab() & 0x7F, ModulesTab(), CpuTab(), CustomDataTab());
  // Passes the page encoded as -1 - page (page 0 gives -1), while the tab change in Dispatch
  // passes a non-negative tab index.
  SelectDialogTab(-1 - page, dialog);
  SendMessageA(tabs, TCM_SETCURSEL, TabOfPage(page, ModulesTab(), CpuTab()), 0);

  ApplyDetailMode(dialog, state.DetailMode);
  // If this 1 ms timer finds that no paint happened, Dispatch ends the dialog, and
  // ShowExceptionDialog falls back to a message box.
  SetTimer(dialog, kFirstPaintTimer, 1, nullptr);
  StartAutoCloseTimer(dialog);
  StartKeepInFrontTimer(dialog);
}

void Paint(HWND dialog) {
  TDialogState& state = DialogState();
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  if (!dc) return;
  // ShowExceptionDialog reads this flag to decide whether the dialog was really seen.
  state.DialogPainted = true;
  if (state.HeaderBitmap)
    DrawTransparentBitmap(dc, state.HeaderBitmap, 8, 8, state.HeaderSize.cx, state.HeaderSize.cy);
  if (state.LinkShown) {
    if (state.BackgroundBrush) FillRect(dc, &state.LinkRect, state.BackgroundBrush);
    HGDIOBJ old = state.Fonts.Link ? SelectObject(dc, state.Fonts.Link) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 128));
    RECT link = state.LinkRect;
    DrawTextA(dc, Text(21).c_str(), -1, &link, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT | DT_TOP);
    if (old) SelectObject(dc, old);
  }
  EndPaint(dialog, &paint);
}

void OpenSupportPage(HWND dialog) {
  TDialogState& state = DialogState();
  // Dropping top-most, in both the state and the window, lets the opened page come in front.
  // KeepInFront ignores windows the process did not have when the dialog opened.
  state.TopMost = false;
  SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShellExecuteA(dialog, "open", Trim(Options().SupportAddress()).c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
}

void Destroy(HWND dialog) {
  TDialogState& state = DialogState();
  TProcessingState& processing = ProcessingState();
  KillTimer(dialog, kFirstPaintTimer);
  StopAutoCloseTimer(dialog);
  StopKeepInFrontTimer(dialog);
  // The choices outlive the dialog; InitDialog reads them back if the dialog is shown again.
  processing.SendChecked = IsDlgButtonChecked(dialog, kIdSendBox) == BST_CHECKED;
  ScreenshotChecked = IsDlgButtonChecked(dialog, kIdScreenshotBox) == BST_CHECKED;
  processing.CopyChecked = IsDlgButtonChecked(dialog, kIdCopyBox) == BST_CHECKED;
  DestroyDialogPage();
  FreeDialogFonts();
  // Handles are reset to null so that a later Destroy never deletes them twice.
  for (HBRUSH* brush : {&state.BackgroundBrush, &state.WhiteBrush}) {
    if (*brush) DeleteObject(*brush);
    *brush = nullptr;
  }
  if (state.HeaderBitmap) DeleteObject(state.HeaderBitmap);
  state.HeaderBitmap = nullptr;
  // Only the detailed layout's geometry is saved; the compact size is derived from the message
  // each time.
  if (state.DetailMode) SaveDialogGeometry();
  // Dispatch ignores any later messages to this window.
  state.CurrentDialog = nullptr;
}

INT_PTR Command(HWND dialog, WPARAM wParam) {
  TDialogState& state = DialogState();
  switch (LOWORD(wParam)) {
    // IDOK also covers the Enter key.
    case IDOK:
    case kIdOk:
      EndDialog(dialog, kIdOk);
      return TRUE;
    case kIdClose:
      // ShowExceptionDialog reads CloseRequested after the dialog ends.
      ProcessingState().CloseRequested = true;
      EndDialog(dialog, kIdClose);
      return TRUE;
    case kIdDetails:
      // The detailed geometry is saved before leaving detailed mode, so the next switch back
      // restores it.
      if (state.DetailMode) SaveDialogGeometry();
      state.DetailMode = !state.DetailMode;
      InvalidateRect(dialog, nullptr, TRUE);
      ApplyDetailMode(dialog, state.DetailMode);
      return TRUE;
    case kIdSendBox:
      EnableWindow(Item(dialog, kIdScreenshotBox), IsDlgButtonChecked(dialog, kIdSendBox) == BST_CHECKED);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR Dispatch(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  TDialogState& state = DialogState();
  if (message == WM_INITDIALOG) {
    InitDialog(dialog);
    return FALSE;  // the focus stays where InitDialog left it
  }
  // Ignores messages for any other window and any that arrive after Destroy.
  if (state.CurrentDialog != dialog) return FALSE;
  if (IsUserActivity(message) || message == WM_COMMAND) ResetAutoCloseCount();
  // The own frame handler gets each message first and consumes it by returning true.
  if (state.OwnLook && HandleOwnFrameMessage(dialog, message, wParam, Text(2))) return TRUE;
  switch (message) {
    case WM_SIZE:
      Layout(dialog, LOWORD(lParam), HIWORD(lParam), wParam);
      return TRUE;
    case WM_MOVE:
      if (state.DetailMode && !IsZoomed(dialog) && !IsIconic(dialog)) {
        RECT window;
        if (GetWindowRect(dialog, &window)) {
          state.Geometry.Left = window.left;
          state.Geometry.Top = window.top;
        }
      }
      return TRUE;
    case WM_PAINT:
      Paint(dialog);
      return TRUE;
    case WM_MOUSEMOVE: {
      // The casts to short keep coordinates negative when the mouse is captured outside the client
      // area.
      const POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const bool hovered = state.LinkShown && PtInRect(&state.LinkRect, point);
      if (hovered != state.LinkHovered) {
        state.LinkHovered = hovered;
        InvalidateRect(dialog, &state.LinkRect, FALSE);
      }
      return TRUE;
    }
    case WM_SETCURSOR:
      // The hand cursor is set only over the dialog itself; the result goes in DWLP_MSGRESULT so
      // the default cursor is not set over it.
      if (state.LinkHovered && reinterpret_cast<HWND>(wParam) == dialog) {
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_LBUTTONUP:
      if (state.LinkHovered) OpenSupportPage(dialog);
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, wParam);
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && header->idFrom == static_cast<UINT_PTR>(kIdTabs) && header->code == TCN_SELCHANGE)
        SelectDialogTab(static_cast<int>(SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0)), dialog);
      return FALSE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (!state.OwnLook || !state.BackgroundBrush) return FALSE;
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      return reinterpret_cast<INT_PTR>(state.BackgroundBrush);
    case WM_TIMER:
      if (wParam == kFirstPaintTimer) {
        KillTimer(dialog, kFirstPaintTimer);
        // A paint that is only waiting in the queue counts: this timer may
        // come first.
        UpdateWindow(dialog);
        if (!state.DialogPainted) EndDialog(dialog, kIdOk);
        return TRUE;
      }
      // Auto-close and keep-in-front ticks go to HandleDialogTimer; unknown timers return FALSE.
      return HandleDialogTimer(dialog, wParam) ? TRUE : FALSE;
    case WM_DESTROY:
      Destroy(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int BottomAreaHeightFor(bool sendingPossible, bool screenshotOffered, bool copyOffered, bool linkShown) {
  // 34 pixels for two rows of boxes or link, 20 for one, 0 for none. Sending without a screenshot,
  // plus copy without a link, gives 20.
  if ((sendingPossible && screenshotOffered) || (copyOffered && linkShown)) return 34;
  if (sendingPossible || screenshotOffered || copyOffered || linkShown) return 20;
  return 0;
}

void ApplyDetailMode(HWND dialog, bool detailed) {
  const TDialogState& state = DialogState();
  // A maximised or minimised dialog is restored first; one shown normally
  // is shown only once it has its size (below), since a window manager may
  // answer the map of a zero-size window after the resize and undo it.
  if (!detailed && (IsZoomed(dialog) || IsIconic(dialog))) ShowWindow(dialog, SW_SHOWNORMAL);
  // Without the own look, the buttons and boxes lose BS_FLAT.
  if (!state.OwnLook) SetFlat(dialog, false);
  // Detailed mode adds a sizing frame and maximise box, plus the system menu unless the own frame
  // draws it. Compact mode removes them.
  const LONG_PTR bits = WS_THICKFRAME | WS_MAXIMIZEBOX | (state.OwnLook ? 0 : WS_SYSMENU);
  const LONG_PTR style = GetWindowLongPtrA(dialog, GWL_STYLE);
  SetWindowLongPtrA(dialog, GWL_STYLE, detailed ? (style | bits) : (style & ~bits));
  // SWP_FRAMECHANGED makes the changed style take effect on the frame.
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  const std::string details = detailed ? "<< " + Text(17) : Text(17) + " >>";
  SetDlgItemTextA(dialog, kIdDetails, details.c_str());
  if (detailed) {
    LayoutDetailed(dialog);
  } else {
    LayoutCompact(dialog);
    // The detailed path needs no ShowWindow here, because SetWindowPlacement shows the window.
    ShowWindow(dialog, SW_SHOWNORMAL);
  }
}

// Any exception ends the dialog as OK and is kept for ShowExceptionDialog to rethrow; none leaves
// the callback.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return Dispatch(dialog, message, wParam, lParam);
  } catch (...) {
    KeepDialogFailure(std::current_exception());
    EndDialog(dialog, kIdOk);
    return TRUE;
  }
}

bool ShowExceptionDialog() {
  TDialogState& state = DialogState();
  TProcessingState& processing = ProcessingState();
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  // The library stays loaded until the dialog loop ends and is freed below.
  HMODULE richEdit = LoadLibraryA("RICHED32.DLL");
  // The previous foreground window gets the focus back after the dialog closes.
  HWND foreground = GetForegroundWindow();
  state.CurrentDialog = nullptr;
  MessageBeep(MB_ICONHAND);
  // Discards any failure left from an earlier dialog.
  TakeDialogFailure();

  bool painted = false;
  std::exception_ptr failure;
  try {
    for (;;) {
      state.DialogPainted = false;
      DialogBoxParamA(DialogResourceModule(), "RR_Dialog", nullptr, MainDialogProc, 0);
      failure = TakeDialogFailure();
      if (failure) break;
      painted = state.DialogPainted;
      // On NT, a dialog that never painted is replaced by a message box with the exception text.
      if (!painted && state.PlatformId == VER_PLATFORM_WIN32_NT)
        MessageBoxA(nullptr, processing.LastExceptionMessage.c_str(), Text(2).c_str(), kFallbackBoxFlags);
      if (processing.CloseRequested) {
        ClearWarning();
        RaiseActionNotify(acTerminate, processing.CloseRequested);
        // A terminate handler that clears CloseRequested makes the dialog show again.
        if (!processing.CloseRequested) continue;
      }
      if (!painted) ReportWarning(eeShowError, "Cannot show the DialogBox window.");
      break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // This cleanup runs even on failure, before the exception is rethrown.
  state.DialogPainted = false;
  state.CurrentDialog = nullptr;
  if (richEdit) FreeLibrary(richEdit);
  if (foreground) SetForegroundWindow(foreground);
  if (failure) std::rethrow_exception(failure);
  // Reports whether the last dialog shown was painted.
  return painted;
}

}  // namespace RevavaRez
