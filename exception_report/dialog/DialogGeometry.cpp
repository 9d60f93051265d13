/*
 * Reads and writes the detailed dialog's coordinates as numbers under the "Coordinates" section of
 * the settings file. LoadDialogGeometry fills DialogState().Geometry with stored or centred values
 * and moves the window into a monitor's work area; SaveDialogGeometry writes them back only once a
 * width has been recorded.
 */
#include "dialog/DialogGeometry.h"

#include "dialog/DialogState.h"
#include "report/ReportFiles.h"

namespace RevavaRez {

namespace {

constexpr char kSection[] = "Coordinates";
constexpr int kLargest = 32767;

}  // namespace

// A sign is optional; any other non-digit, or no digits at all, gives the default, and a negative
// number gives 0: "-25" is 0, "99999" is 32767 and "12a" the default.
int IniNumber(const std::string& text, int defaultValue) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at == text.size()) return defaultValue;
  long long value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return defaultValue;
    // Digits stop adding once the value passes 32767, so it never exceeds 327679.
    if (value <= kLargest) value = value * 10 + (text[at] - '0');
  }
  if (negative) return 0;
  return value > kLargest ? kLargest : static_cast<int>(value);
}

int ReadCoordinate(const std::string& key, int defaultValue) {
  return IniNumber(IniRead(kSettingsFileName, kSection, key, std::string()), defaultValue);
}

void WriteCoordinate(const std::string& key, int value) {
  IniWrite(kSettingsFileName, kSection, key, std::to_string(value));
}

RECT WorkAreaFor(const RECT& window) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  // Without monitor information, the primary screen's size stands in.
  if (GetMonitorInfoA(MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
  RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return screen;
}

RECT MovedInside(const RECT& window, const RECT& area) {
  int dx = 0, dy = 0;
  // The right and bottom edges are checked first, so the left and top win: a 1200-wide window at
  // 100 in an area spanning 0 to 1000 gets dx -300, then -100, and ends at 0.
  if (window.right > area.right) dx = area.right - window.right;
  if (window.left + dx < area.left) dx = area.left - window.left;
  if (window.bottom > area.bottom) dy = area.bottom - window.bottom;
  if (window.top + dy < area.top) dy = area.top - window.top;
  return {window.left + dx, window.top + dy, window.right + dx, window.bottom + dy};
}

void LoadDialogGeometry() {
  TDialogState& state = DialogState();
  TDialogGeometry& g = state.Geometry;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  g.Width = ReadCoordinate("Width", 745);
  g.Height = ReadCoordinate("Height", 468);
  g.Left = ReadCoordinate("Left", (screenWidth - g.Width) / 2);
  // The default top centres the window with its bottom area included.
  g.Top = ReadCoordinate("Top", (screenHeight - g.Height - state.BottomAreaHeight) / 2);
  g.ShowState = ReadCoordinate("WindowsState", 1);
  // The dialog writes no other state, and a hidden modal dialog could not be
  // closed.
  if (g.ShowState != 1 && g.ShowState != 3 && g.ShowState != 6) g.ShowState = 1;
  // The whole window, its bottom area too, stays in the work area of the
  // monitor it falls on, beside a taskbar as much as at the screen's edge.
  const RECT window = {g.Left, g.Top, g.Left + g.Width, g.Top + g.Height + state.BottomAreaHeight};
  const RECT placed = MovedInside(window, WorkAreaFor(window));
  g.Left = placed.left;
  g.Top = placed.top;
  // Until the dialog records a width, saving writes nothing.
  g.WidthRecorded = false;
}

void SaveDialogGeometry() {
  const TDialogGeometry& g = DialogState().Geometry;
  if (!g.WidthRecorded) return;
  // Place and size are kept only for state 1; other states leave the stored bounds alone.
  if (g.ShowState == 1) {
    WriteCoordinate("Width", g.Width);
    WriteCoordinate("Height", g.Height);
    WriteCoordinate("Left", g.Left);
    WriteCoordinate("Top", g.Top);
  }
  WriteCoordinate("WindowsState", g.ShowState);
}

}  // namespace RevavaRez
