#pragma once
// The library's own caption and frame, painted over the non-client area of
// its dialogs.
#include <windows.h>

#include <string>

namespace RevavaRez {

class TVezavuModuleOptions;

// What DialogFlags bits 6 and 7 make of one dialog.
struct TDialogLook {
  bool TopMost = false;
  bool OwnLook = false;
  // The caption height the layout and the own frame use.
  int CaptionMetric = 0;
};

// DialogFlags bits 6 (top-most) and 7 (own look) applied to a dialog as it
// opens: without the own look it loses the tool-window style and takes the
// normal caption height.
TDialogLook ApplyDialogLook(HWND dialog, const TVezavuModuleOptions& options);
// The same, kept in DialogState() for the dialogs of the processing thread.
void SetUpDialogLook(HWND dialog, const TVezavuModuleOptions& options);

// What one dialog's own frame is painted by.
struct TOwnFrame {
  int CaptionMetric = 0;
  HFONT CaptionFont = nullptr;
  // The detailed dialog frames its inner rectangle too.
  bool DetailMode = false;
  // What the last WM_NCACTIVATE said.
  bool Active = true;
};

void PaintOwnFrame(HWND dialog, const std::string& caption, const TOwnFrame& frame);
// WM_NCPAINT and WM_NCACTIVATE of a dialog in the own look: paints and
// answers true (the message is handled).
bool HandleOwnFrameMessage(HWND dialog, UINT message, WPARAM wParam, const std::string& caption, TOwnFrame& frame);
// The same by DialogState(), for the dialogs of the processing thread.
bool HandleOwnFrameMessage(HWND dialog, UINT message, WPARAM wParam, const std::string& caption);

}  // namespace RevavaRez
