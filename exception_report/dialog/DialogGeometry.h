#pragma once
// The detailed dialog's place, size and show state, kept in the settings
// file under "Coordinates".
#include <windows.h>

#include <string>

namespace RevavaRez {

// A stored value: a decimal number, clamped to 0..32767 so that no sum of
// the layout overflows; anything else gives the default.
int IniNumber(const std::string& text, int defaultValue);
// What the settings file holds under the key, read as IniNumber.
int ReadCoordinate(const std::string& key, int defaultValue);
void WriteCoordinate(const std::string& key, int value);

// The work area of the monitor that holds most of the window, or of the
// nearest one.
RECT WorkAreaFor(const RECT& window);
// The window moved, not sized, so that it lies inside the area; one larger
// than the area keeps its top-left corner there.
RECT MovedInside(const RECT& window, const RECT& area);

// Into DialogState().Geometry, kept on the screen.
void LoadDialogGeometry();
// Writes only when a width was recorded; "WindowsState" always then.
void SaveDialogGeometry();

}  // namespace RevavaRez
