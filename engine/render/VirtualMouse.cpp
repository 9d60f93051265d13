/*
 * Draws a software cursor by saving the target pixels it covers and putting them back to hide it,
 * through one of two paths. The GDI path saves into a background bitmap on the scratch context and
 * draws with TransparentBlt; the direct path, used while a target's rows are set, copies bytes
 * using the converted cursor rows and opacity mask that PrepareDirect builds. FSavedDirect records
 * which path saved the pixels now on the picture, so Restore undoes it the same way. FShown is
 * what callers see, FDrawn what is on the picture, and FX, FY hold where a drawn cursor lies until
 * Restore lifts it.
 */
#include "render/VirtualMouse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/BitmapImage.h"
#include "base/Exception.h"

namespace {

const char kUnit[] = "UnitShare";

// Any address inside this module finds the module, so the cursor picture is
// found in the control library as well as in a program linking the engine.
const char kModuleAnchor = 0;

// The flag keeps the reference count unchanged, so nothing has to be freed; when the lookup fails
// the handle stays null.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module);
  return module;
}

}  // namespace

TVirtualMouse::TVirtualMouse(HDC dc) : FTarget(dc) {
  FCursor.reset(
      static_cast<HBITMAP>(LoadImageW(OwnModule(), L"BMPMOUSE", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  BRX_ASSERT(FCursor != nullptr, kUnit);

  // Room for a colour table too, in case GDI writes one.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
  header->biSize = sizeof(BITMAPINFOHEADER);
  // With null bits and no lines GetDIBits only fills in the header, which gives the cursor's size;
  // biHeight is negative for a top-down bitmap, hence the abs.
  BRX_ASSERT(
      GetDIBits(dc, FCursor.get(), 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(header), DIB_RGB_COLORS) != 0,
      kUnit);
  FWidth = header->biWidth;
  FHeight = std::abs(header->biHeight);

  // The background bitmap has the cursor's size, so Draw saves exactly the area the cursor covers.
  FBackground.reset(CreateCompatibleBitmap(dc, FWidth, FHeight));
  BRX_ASSERT(FBackground != nullptr, kUnit);
  FScratch.reset(CreateCompatibleDC(dc));
  BRX_ASSERT(FScratch != nullptr, kUnit);
}

// The cursor is lifted by the path that drew it before the target changes; restoring afterwards
// would write old saved pixels into the new rows. It is then drawn again at FX, FY by the new
// path.
void TVirtualMouse::SetDirectTarget(uint8_t* bits, int32_t width, int32_t height, uint32_t rowBytes) {
  // A cursor on the picture is put back the way it was saved.
  const bool drawn = FDrawn;
  if (drawn) Restore();
  FBits = bits;
  FTargetWidth = width;
  FTargetHeight = height;
  FRowBytes = rowBytes;
  if (FBits) PrepareDirect();
  if (drawn && !Draw(FX, FY)) FShown = false;
}

void TVirtualMouse::PrepareDirect() {
  FPixels.clear();
  FOpaque.clear();
  // One saved byte triple for every cursor pixel, whatever part of the cursor later lies on the
  // target.
  FSaved.assign(size_t(FWidth) * size_t(FHeight) * 3, 0);
  // The same conversion the transparent blit makes first: the cursor blitted
  // onto a bitmap of the target's format.
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = FWidth;
  // A negative height makes the section top-down, so its row y is cursor row y, matching the
  // top-down target rows.
  info.bmiHeader.biHeight = -FHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* rows = nullptr;
  TBitmapHandle work(CreateDIBSection(FTarget, &info, DIB_RGB_COLORS, &rows, nullptr, 0));
  TMemoryDC workDC(CreateCompatibleDC(FTarget));
  bool converted = false;
  if (work && rows && workDC) {
    TSelection target(workDC.get(), work.get());
    TSelection cursor(FScratch.get(), FCursor.get());
    converted = target.Selected() && cursor.Selected() &&
                BitBlt(workDC.get(), 0, 0, FWidth, FHeight, FScratch.get(), 0, 0, SRCCOPY);
  }
  // The BitBlt must have written the section's memory before its rows are read below.
  GdiFlush();
  // Without the converted picture the cursor keeps going through GDI.
  if (!converted) {
    // With null bits Draw and Restore take the GDI path; FPixels and FOpaque stay empty.
    FBits = nullptr;
    return;
  }
  // Section rows are padded to four bytes: width 13 gives 39 bytes, (39 + 3) & ~3 = 40.
  const uint32_t stride = (uint32_t(FWidth) * 3 + 3) & ~3u;
  FPixels.resize(size_t(FWidth) * size_t(FHeight) * 3);
  FOpaque.resize(size_t(FWidth) * size_t(FHeight));
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint8_t* source = static_cast<const uint8_t*>(rows) + size_t(y) * stride;
    std::memcpy(&FPixels[size_t(y) * FWidth * 3], source, size_t(FWidth) * 3);
    for (int32_t x = 0; x < FWidth; ++x) {
      // Rows hold blue, green, red in that order; a pixel equal to TransparentColor is left out,
      // as TransparentBlt would leave it.
      const uint8_t* p = source + size_t(x) * 3;
      FOpaque[size_t(y) * FWidth + x] = !(p[0] == GetBValue(TransparentColor) &&
                                          p[1] == GetGValue(TransparentColor) &&
                                          p[2] == GetRValue(TransparentColor));
    }
  }
}

// Sums are taken in 64 bits so x + FWidth cannot overflow. Width 32 on a 100-pixel target: x = -5
// gives left 0, right 27; x = 90 gives left 90, right 100.
bool TVirtualMouse::DirectClip(int32_t x, int32_t y, int32_t& left, int32_t& top, int32_t& right,
                               int32_t& bottom) const {
  left = std::max(x, 0);
  top = std::max(y, 0);
  right = int32_t(std::min<int64_t>(int64_t(x) + FWidth, FTargetWidth));
  bottom = int32_t(std::min<int64_t>(int64_t(y) + FHeight, FTargetHeight));
  return left < right && top < bottom;
}

void TVirtualMouse::Show(int32_t x, int32_t y) {
  if (FShown) {
    // Moving lifts the cursor at its old place first, since Restore works at FX, FY.
    if (x == FX && y == FY) return;
    Hide();
  }
  if (x == -1 && y == -1) {
    x = FX;
    y = FY;
  }
  // While deferred only the place is recorded; a failed Draw leaves the place and the shown flag
  // as they were.
  if (!FDeferred && !Draw(x, y)) return;
  FX = x;
  FY = y;
  FShown = true;
}

void TVirtualMouse::Hide() {
  if (!FShown) return;
  if (FDrawn) Restore();
  FShown = false;
}

void TVirtualMouse::BeginDeferred() {
  if (FDrawn) Restore();
  FDeferred = true;
}

void TVirtualMouse::EndDeferred() {
  if (!FDeferred) return;
  FDeferred = false;
  if (FShown && !FDrawn && !Draw(FX, FY)) FShown = false;
}

// A cursor wholly off the target still counts as drawn; Restore then clips the same way and writes
// nothing.
bool TVirtualMouse::Draw(int32_t x, int32_t y) {
  if (FBits) {
    // Blits still queued for the picture land before its bytes are read.
    GdiFlush();
    int32_t left, top, right, bottom;
    if (DirectClip(x, y, left, top, right, bottom)) {
      const size_t length = size_t(right - left) * 3;
      for (int32_t row = top; row < bottom; ++row) {
        uint8_t* target = FBits + size_t(row) * FRowBytes + size_t(left) * 3;
        // The clipped row's first pixel within the cursor: x = -5 and left = 0 start at cursor
        // column 5.
        const size_t at = size_t(row - y) * FWidth + size_t(left - x);
        std::memcpy(&FSaved[at * 3], target, length);
        for (int32_t col = 0; col < right - left; ++col)
          if (FOpaque[at + col]) std::memcpy(target + size_t(col) * 3, &FPixels[(at + col) * 3], 3);
      }
    }
    FSavedDirect = true;
    FDrawn = true;
    return true;
  }
  HDC scratch = FScratch.get();
  {
    // Each selection ends with its scope, so the scratch context holds one bitmap at a time.
    TSelection background(scratch, FBackground.get());
    // Without the background selected nothing was saved, so the cursor must
    // not count as shown: hiding it would paint stale pixels over the picture.
    if (!background.Selected()) return false;
    BitBlt(scratch, 0, 0, FWidth, FHeight, FTarget, x, y, SRCCOPY);
  }
  {
    TSelection cursor(scratch, FCursor.get());
    TransparentBlt(FTarget, x, y, FWidth, FHeight, scratch, 0, 0, FWidth, FHeight, TransparentColor);
  }
  FSavedDirect = false;
  FDrawn = true;
  return true;
}

void TVirtualMouse::Restore() {
  if (FSavedDirect) {
    GdiFlush();
    int32_t left, top, right, bottom;
    if (DirectClip(FX, FY, left, top, right, bottom))
      for (int32_t row = top; row < bottom; ++row)
        std::memcpy(FBits + size_t(row) * FRowBytes + size_t(left) * 3,
                    &FSaved[(size_t(row - FY) * FWidth + size_t(left - FX)) * 3], size_t(right - left) * 3);
    FDrawn = false;
    return;
  }
  HDC scratch = FScratch.get();
  {
    TSelection background(scratch, FBackground.get());
    // When the background cannot be selected nothing is painted, yet the cursor no longer counts
    // as drawn.
    if (background.Selected()) BitBlt(FTarget, FX, FY, FWidth, FHeight, scratch, 0, 0, SRCCOPY);
  }
  FDrawn = false;
}

bool TVirtualMouse::HitTest(const RECT& rect) const {
  const RECT own = {FX, FY, FX + FWidth, FY + FHeight};
  RECT common;
  return IntersectRect(&common, &own, &rect) != FALSE;
}

void TVirtualMouse::SetImage(const uint8_t* image, uint32_t length) {
  std::string why;
  // The image is checked before the cursor is hidden, so a rejected image leaves the cursor as it
  // was.
  if (!CheckBitmapImage(image, length, TBitmapUse::Cursor, why)) throw Exception("Cursor image: " + why);
  Hide();

  const auto* info = reinterpret_cast<const BITMAPINFO*>(image + sizeof(BmpFileHeader));
  const BmpInfoHeader& header = BmpInfo(image);
  const uint8_t* pixels = image + BmpFile(image).bfOffBits;
  const int32_t width = header.biWidth;
  const int32_t height = std::abs(header.biHeight);

  // A picture of the same size is written into the existing cursor bitmap and the background
  // bitmap is kept; a failed or short SetDIBits is only reported on the debug output.
  if (width == FWidth && height == FHeight) {
    const int rows = SetDIBits(FTarget, FCursor.get(), 0, height, pixels, info, DIB_RGB_COLORS);
    if (rows < height) {
      char text[64];
      std::snprintf(text, sizeof(text), "Brindolux.ocx->SetDIBits ErrorCode = %d",
                    static_cast<int>(GetLastError()));
      OutputDebugStringA(text);
    }
  } else {
    ReplaceBitmaps(info, pixels, width, height);
  }
  // The converted rows, mask and saved area are rebuilt for the new picture and size.
  if (FBits) PrepareDirect();
}

void TVirtualMouse::ReplaceBitmaps(const BITMAPINFO* info, const uint8_t* pixels, int32_t width,
                                   int32_t height) {
  // Both new bitmaps exist before the old ones go, so a failure leaves a
  // cursor that still draws.
  TBitmapHandle cursor(CreateDIBitmap(FTarget, &info->bmiHeader, CBM_INIT, pixels, info, DIB_RGB_COLORS));
  BRX_ASSERT(cursor != nullptr, kUnit);
  TBitmapHandle background(CreateCompatibleBitmap(FTarget, width, height));
  BRX_ASSERT(background != nullptr, kUnit);
  // The size changes only after both new handles are in place.
  FCursor = std::move(cursor);
  FBackground = std::move(background);
  FWidth = width;
  FHeight = height;
}
