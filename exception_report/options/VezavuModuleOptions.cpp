/*
 * Holds one module's report options: their defaults, a copy from another object, and a binary form
 * that is read in several historic layouts and written in the newest one. Setters go through
 * Store, and NotifyChanged publishes a change unless a Batch is under way, publishing is off for
 * this object, or NamesThisModule rejects its module file name. LoadDefaults, Assign and
 * ReadFromStream run inside Batch, so each sends one notification at its end. Texts are stored as
 * a 4-byte little-endian length followed by bytes XORed with kScrambleByte. ReadBody picks which
 * fields exist from the stream's version number, and fields a version lacks keep their current
 * values.
 */
#include "options/VezavuModuleOptions.h"

#include <algorithm>

#include "core/Errors.h"
#include "core/VArevText.h"

namespace RevavaRez {

namespace {

// Raised by Assign when it is given a null source.
const char kAssignNilMessage[] = "Impossible to assign nil as TVezavuModuleOptions.";
// A sender address of our own at a domain reserved for examples, so that
// nothing is ever sent in someone else's name by default.
const char kDefaultMailFrom[] = "brindolux-reports@example.com";
const char kDefaultFreezeText[] = "The application seems to be frozen.";
const char kDefaultPageTemplate[] =
    "<html>\r\n  <head>\r\n  </head>\r\n  <body TopMargin=10 LeftMargin=10>\r\n"
    "    <table width=\"100%\" border=\"0\">\r\n      <tr>\r\n        <td nowrap>\r\n"
    "          <font face=\"Lucida Console, Courier\" size=\"2\">\r\n            <%HTML_TAG%>\r\n"
    "          </font>\r\n        </td>\r\n      </tr>\r\n    </table>\r\n  </body>\r\n</html>";

// Each filter pair is two texts, each at least its 4-byte length.
constexpr int64_t kMinFilterPairBytes = 8;

// A length that cannot fit is the same failure as a stream that ends early.
[[noreturn]] void RaiseShortStream() { throw EReadError("Stream read error"); }

uint8_t ReadByte(TStream& stream) {
  uint8_t value = 0;
  stream.ReadBuffer(&value, 1);
  return value;
}

bool ReadFlag(TStream& stream) { return ReadByte(stream) != 0; }

// Bytes are assembled least significant first, so the stored form is little-endian on any host:
// bytes 0x34 then 0x12 give 0x1234.
uint16_t ReadWord(TStream& stream) {
  uint8_t bytes[2];
  stream.ReadBuffer(bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadDWord(TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The same four bytes as a signed value, so a stored 0xFFFFFFFF reads as -1; the length and count
// checks rely on such values coming out negative.
int32_t ReadInt(TStream& stream) { return static_cast<int32_t>(ReadDWord(stream)); }

void WriteByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

void WriteWord(TStream& stream, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  stream.WriteBuffer(bytes, 2);
}

void WriteDWord(TStream& stream, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  stream.WriteBuffer(bytes, 4);
}

// Returns flags with one bit set or cleared: 0x1F with bit 7 on gives 0x9F, and with bit 0 off
// gives 0x1E.
uint8_t WithBit(uint8_t flags, int bit, bool on) {
  return on ? static_cast<uint8_t>(flags | (1u << bit)) : static_cast<uint8_t>(flags & ~(1u << bit));
}

// The 16-bit form, used for SendFlags, whose bits 0, 2 and 4 older streams stored as separate
// flags.
uint16_t WithBit16(uint16_t flags, int bit, bool on) {
  return on ? static_cast<uint16_t>(flags | (1u << bit)) : static_cast<uint16_t>(flags & ~(1u << bit));
}

// Whether the text of an index is carried by a stream of this version;
// older streams knew fewer texts and leave the others as they are.
bool TextInStream(int index, int version) {
  // Index 17 is skipped below version 420 and index 16 up to and including 420, so a version-420
  // stream carries text 17 but not text 16.
  if (index == 17 && version < 420) return false;
  if (index == 16 && version <= 420) return false;
  // A version-440 stream lacks every index listed here and in the next block, and a version-460
  // stream lacks only those of the next block.
  if (version < 450) {
    if ((index >= 8 && index <= 11) || (index >= 18 && index <= 20) || index == 26 || index == 41 ||
        index == 52 || index == 47 || index == 48 || index >= 75)
      return false;
  }
  if (version < 500) {
    if (index == 12 || index == 13 || index == 21 || index == 27 || (index >= 46 && index <= 48) ||
        (index >= 54 && index <= 61) || (index >= 68 && index <= 74) || index == 89 || index == 94 ||
        index == 95)
      return false;
  }
  // From version 500 on, every index passes all the tests above and is read.
  return true;
}

}  // namespace

// Writes a 4-byte length followed by the text's bytes XORed with kScrambleByte; ReadScrambledText
// applies the same XOR to undo it.
void WriteScrambledText(TStream& stream, const std::string& text) {
  std::string stored = text;
  // A single trailing line end is the editor's, not the user's.
  if (stored.size() > 1) {
    const size_t lineEnd = stored.find("\r\n");
    if (lineEnd != std::string::npos && lineEnd == stored.size() - 2) stored.resize(lineEnd);
  }
  for (char& c : stored) c = static_cast<char>(static_cast<uint8_t>(c) ^ kScrambleByte);
  WriteDWord(stream, static_cast<uint32_t>(stored.size()));
  // An empty text is written as its zero length alone, with no data bytes.
  if (!stored.empty()) stream.WriteBuffer(stored.data(), static_cast<int32_t>(stored.size()));
}

std::string ReadScrambledText(TStream& stream) {
  // The check comes before any allocation: a stored length of 1000000 with 20 bytes left raises
  // EReadError instead of sizing the string.
  const int32_t length = ReadInt(stream);
  // The length comes from a file: it must fit in what the stream still holds.
  if (length < 0 || length > stream.Remaining()) RaiseShortStream();
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) stream.ReadBuffer(&text[0], length);
  for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) ^ kScrambleByte);
  return text;
}

// One '0' or '1' per bit, least significant bit of each byte first: a first byte of 0x05 gives
// "10100000".
std::string MaskToDigits(const uint8_t* mask, int bytes) {
  std::string digits;
  digits.reserve(static_cast<size_t>(bytes) * 8);
  for (int bit = 0; bit < bytes * 8; ++bit) digits += (mask[bit / 8] >> (bit % 8)) & 1 ? '1' : '0';
  return digits;
}

// The reverse of MaskToDigits. A position past the end of digits, or holding anything but '1',
// clears its bit, so a shortened string zero-fills the last bits.
void DigitsToMask(const std::string& digits, uint8_t* mask, int bytes) {
  for (int bit = 0; bit < bytes * 8; ++bit) {
    const bool on = bit < static_cast<int>(digits.size()) && digits[static_cast<size_t>(bit)] == '1';
    mask[bit / 8] = WithBit(mask[bit / 8], bit % 8, on);
  }
}

// The four stored bytes overwrite the start of mask; any further stored bytes keep the value mask
// held on entry before the bit string is built.
void ConvertOldGeneralFieldMask(const uint8_t stored[4], TGeneralFieldMask& mask) {
  std::copy(stored, stored + 4, mask.begin());
  std::string digits = MaskToDigits(mask.data(), kStoredGeneralFieldMaskBytes);
  // The fields that newer versions added to the general section sit at
  // these places of the old numbering.
  Delete(digits, 5, 1);
  Delete(digits, 20, 3);
  Delete(digits, 24, 5);
  DigitsToMask(digits, mask.data(), kStoredGeneralFieldMaskBytes);
}

TVezavuModuleOptions::TVezavuModuleOptions(bool publishShared, const std::string& moduleFileName)
    : FPublishShared(publishShared), FModuleFileName(moduleFileName) {
  // Both filter lists are wired to NotifyChanged before LoadDefaults runs, so later edits to
  // either list are published like any setter.
  FFilterClassNames.OnChange = [this] { NotifyChanged(); };
  FFilterMessages.OnChange = [this] { NotifyChanged(); };
  LoadDefaults();
  // Reset after LoadDefaults, so the object starts outside any batch.
  FUpdateDepth = 0;
}

TVezavuModuleOptions::~TVezavuModuleOptions() {
  // Unhooked first, so nothing the lists do while the members are destroyed calls back into
  // NotifyChanged.
  FFilterClassNames.OnChange = nullptr;
  FFilterMessages.OnChange = nullptr;
}

void TVezavuModuleOptions::NotifyChanged() {
  // Publishes only outside a batch (depth not positive), only when this object was made with
  // publishing on, and only when NamesThisModule accepts its module file name.
  if (FUpdateDepth <= 0 && FPublishShared && NamesThisModule(FModuleFileName)) PublishChanges();
}

const std::string& TVezavuModuleOptions::TextAt(int index) const {
  // Never destroyed: a background send reads texts while the program ends.
  static const auto* empty = new std::string();
  // An out-of-range index reads as the shared empty text rather than failing.
  if (index < 0 || index >= kTextCount) return *empty;
  return FTexts[static_cast<size_t>(index)];
}

void TVezavuModuleOptions::SetTextAt(int index, const std::string& value) {
  // An out-of-range index is ignored.
  if (index < 0 || index >= kTextCount) return;
  Store(FTexts[static_cast<size_t>(index)], value);
}

void TVezavuModuleOptions::StoreReportingOn(bool value) { Store(FReportingOn, value); }
void TVezavuModuleOptions::StoreFreezeWatch(bool value) { Store(FFreezeWatch, value); }
void TVezavuModuleOptions::SetReportingOn(bool value) { StoreReportingOn(value); }
void TVezavuModuleOptions::SetFreezeWatch(bool value) { StoreFreezeWatch(value); }

void TVezavuModuleOptions::SetPublishShared(bool value) { Store(FPublishShared, value); }
void TVezavuModuleOptions::SetUpdateDepth(int32_t value) { Store(FUpdateDepth, value); }
void TVezavuModuleOptions::SetMailFrom(const std::string& value) { Store(FMailFrom, value); }
void TVezavuModuleOptions::SetMailServer(const std::string& value) { Store(FMailServer, value); }
void TVezavuModuleOptions::SetMailUser(const std::string& value) { Store(FMailUser, value); }
void TVezavuModuleOptions::SetMailPassword(const std::string& value) { Store(FMailPassword, value); }
void TVezavuModuleOptions::SetMailPort(uint16_t value) { Store(FMailPort, value); }
void TVezavuModuleOptions::SetCloseAction(uint8_t value) { Store(FCloseAction, value); }
void TVezavuModuleOptions::SetFreezeSeconds(int32_t value) { Store(FFreezeSeconds, value); }
void TVezavuModuleOptions::SetFreezeText(const std::string& value) { Store(FFreezeText, value); }
void TVezavuModuleOptions::SetModuleFileName(const std::string& value) { Store(FModuleFileName, value); }

// Only the stored bytes are copied, and bytes past kStoredGeneralFieldMaskBytes keep their value;
// this setter calls NotifyChanged itself instead of going through Store.
void TVezavuModuleOptions::SetGeneralFieldMask(const TGeneralFieldMask& value) {
  std::copy(value.begin(), value.begin() + kStoredGeneralFieldMaskBytes, FGeneralFieldMask.begin());
  NotifyChanged();
}

// No Store here: any notification comes through the list's OnChange hook set in the constructor.
void TVezavuModuleOptions::SetFilterClassNames(const TStringList& value) {
  FFilterClassNames.Assign(value);
}
void TVezavuModuleOptions::SetFilterMessages(const TStringList& value) { FFilterMessages.Assign(value); }
void TVezavuModuleOptions::SetTexts(const std::array<std::string, kTextCount>& value) {
  Store(FTexts, value);
}
void TVezavuModuleOptions::SetLogActive(bool value) { Store(FLogActive, value); }
void TVezavuModuleOptions::SetHandleActive(bool value) { Store(FHandleActive, value); }
void TVezavuModuleOptions::SetAppendReports(bool value) { Store(FAppendReports, value); }
void TVezavuModuleOptions::SetShowCloseButton(bool value) { Store(FShowCloseButton, value); }
void TVezavuModuleOptions::SetSaveLog(bool value) { Store(FSaveLog, value); }
void TVezavuModuleOptions::SetLogFlags(uint8_t value) { Store(FLogFlags, value); }
void TVezavuModuleOptions::SetSendFlags(uint16_t value) { Store(FSendFlags, value); }
void TVezavuModuleOptions::SetFirstTab(uint8_t value) { Store(FFirstTab, value); }
// Zero is stored as 1, so SetLogCapacity(0) leaves a capacity of 1; negative values are kept as
// given.
void TVezavuModuleOptions::SetLogCapacity(int32_t value) { Store(FLogCapacity, value == 0 ? 1 : value); }
void TVezavuModuleOptions::SetCloseButtonAfter(int32_t value) { Store(FCloseButtonAfter, value); }
void TVezavuModuleOptions::SetLogLocation(const std::string& value) { Store(FLogLocation, value); }
void TVezavuModuleOptions::SetMailRecipients(const std::string& value) { Store(FMailRecipients, value); }
void TVezavuModuleOptions::SetMailSubjectLine(const std::string& value) { Store(FMailSubjectLine, value); }
void TVezavuModuleOptions::SetMailBody(const std::string& value) { Store(FMailBody, value); }
void TVezavuModuleOptions::SetMailMode(uint8_t value) { Store(FMailMode, value); }
void TVezavuModuleOptions::SetWebMode(uint8_t value) { Store(FWebMode, value); }
void TVezavuModuleOptions::SetAttachedFileList(const std::string& value) { Store(FAttachedFileList, value); }
void TVezavuModuleOptions::SetDialogFlags(uint8_t value) { Store(FDialogFlags, value); }
void TVezavuModuleOptions::SetAutoCloseSeconds(int32_t value) { Store(FAutoCloseSeconds, value); }
void TVezavuModuleOptions::SetSupportAddress(const std::string& value) { Store(FSupportAddress, value); }
void TVezavuModuleOptions::SetPageTemplate(const std::string& value) { Store(FPageTemplate, value); }
void TVezavuModuleOptions::SetCrashAction(uint8_t value) { Store(FCrashAction, value); }
void TVezavuModuleOptions::SetCrashCount(int32_t value) { Store(FCrashCount, value); }
void TVezavuModuleOptions::SetCrashMinutes(int32_t value) { Store(FCrashMinutes, value); }
void TVezavuModuleOptions::SetStackFlags(uint8_t value) { Store(FStackFlags, value); }
void TVezavuModuleOptions::SetBehaviourFlags(uint8_t value) { Store(FBehaviourFlags, value); }
void TVezavuModuleOptions::SetWebAddress(const std::string& value) { Store(FWebAddress, value); }
void TVezavuModuleOptions::SetWebPortNumber(uint32_t value) { Store(FWebPortNumber, value); }
void TVezavuModuleOptions::SetWebLoginPassword(const std::string& value) { Store(FWebLoginPassword, value); }
void TVezavuModuleOptions::SetWebLoginUser(const std::string& value) { Store(FWebLoginUser, value); }

// Runs a batch of changes with notifications held back, then sends the one
// notification for all of them, whether the batch finished or raised.
template <typename Body>
void TVezavuModuleOptions::Batch(Body body) {
  LockChanges();
  try {
    body();
  } catch (...) {
    // Unlocked before notifying, so NotifyChanged sees the depth restored and can publish; changes
    // made before the failure are published too.
    UnlockChanges();
    NotifyChanged();
    throw;
  }
  UnlockChanges();
  NotifyChanged();
}

void TVezavuModuleOptions::LoadDefaults() {
  Batch([this] {
    std::array<std::string, kTextCount> texts;
    // Qualified, so the namespace's default text is read and not this class's own TextAt member.
    for (int index = 0; index < kTextCount; ++index) texts[static_cast<size_t>(index)] = RevavaRez::TextAt(index);
    SetTexts(texts);
    SetFreezeWatch(false);
    SetFreezeSeconds(60);
    SetFreezeText(kDefaultFreezeText);
    SetMailFrom(kDefaultMailFrom);
    SetMailServer("");
    SetMailUser("");
    SetMailPassword("");
    SetMailPort(25);
    SetLogActive(false);
    SetSaveLog(true);
    SetFirstTab(0);
    SetHandleActive(true);
    SetAppendReports(false);
    SetShowCloseButton(true);
    SetCloseAction(1);
    SetLogFlags(0x30);
    // Only the stored bytes are set to all ones; the rest of the mask keeps its value.
    TGeneralFieldMask mask = FGeneralFieldMask;
    std::fill(mask.begin(), mask.begin() + kStoredGeneralFieldMaskBytes, 0xFF);
    SetGeneralFieldMask(mask);
    SetLogCapacity(32);
    SetCloseButtonAfter(3);
    SetLogLocation("");
    SetMailRecipients("");
    SetMailSubjectLine("");
    SetMailBody("");
    SetMailMode(0);
    SetWebMode(0);
    SetWebAddress("");
    SetWebLoginUser("");
    SetWebLoginPassword("");
    SetWebPortNumber(0);
    SetAttachedFileList("");
    SetSendFlags(0x0051);
    SetDialogFlags(0x1F);
    SetAutoCloseSeconds(0);
    SetSupportAddress("");
    SetPageTemplate(kDefaultPageTemplate);
    SetStackFlags(0x0F);
    SetBehaviourFlags(0x30);
    SetCrashAction(1);
    SetCrashCount(10);
    SetCrashMinutes(1);
    // Reporting is switched on last, and Batch then sends the single notification for all the
    // defaults.
    SetReportingOn(true);
  });
}

void TVezavuModuleOptions::Assign(const TVezavuModuleOptions* other) {
  // A null source raises EConvertError, while assigning an object to itself changes nothing and
  // sends no notification.
  if (other == nullptr) throw EConvertError(kAssignNilMessage);
  if (other == this) return;
  // ReportingOn, the publishing flag, the module file name and the update depth are not copied, so
  // the target keeps its own.
  Batch([this, other] {
    FFilterClassNames.Assign(other->FFilterClassNames);
    FFilterMessages.Assign(other->FFilterMessages);
    SetTexts(other->FTexts);
    SetLogActive(other->FLogActive);
    SetSaveLog(other->FSaveLog);
    SetFreezeWatch(other->FFreezeWatch);
    SetFreezeSeconds(other->FFreezeSeconds);
    SetFreezeText(other->FFreezeText);
    SetMailFrom(other->FMailFrom);
    SetMailServer(other->FMailServer);
    SetMailPort(other->FMailPort);
    SetMailUser(other->FMailUser);
    SetMailPassword(other->FMailPassword);
    SetFirstTab(other->FFirstTab);
    SetHandleActive(other->FHandleActive);
    SetAppendReports(other->FAppendReports);
    SetShowCloseButton(other->FShowCloseButton);
    SetCloseAction(other->FCloseAction);
    SetLogFlags(other->FLogFlags);
    SetLogCapacity(other->FLogCapacity);
    SetCloseButtonAfter(other->FCloseButtonAfter);
    SetLogLocation(other->FLogLocation);
    SetMailRecipients(other->FMailRecipients);
    SetMailSubjectLine(other->FMailSubjectLine);
    SetMailBody(other->FMailBody);
    SetMailMode(other->FMailMode);
    SetGeneralFieldMask(other->FGeneralFieldMask);
    SetWebMode(other->FWebMode);
    SetWebAddress(other->FWebAddress);
    SetWebLoginUser(other->FWebLoginUser);
    SetWebLoginPassword(other->FWebLoginPassword);
    SetWebPortNumber(other->FWebPortNumber);
    SetSendFlags(other->FSendFlags);
    SetAttachedFileList(other->FAttachedFileList);
    SetDialogFlags(other->FDialogFlags);
    SetAutoCloseSeconds(other->FAutoCloseSeconds);
    SetSupportAddress(other->FSupportAddress);
    SetPageTemplate(other->FPageTemplate);
    SetStackFlags(other->FStackFlags);
    SetBehaviourFlags(other->FBehaviourFlags);
    SetCrashAction(other->FCrashAction);
    SetCrashCount(other->FCrashCount);
    SetCrashMinutes(other->FCrashMinutes);
  });
}

// Always writes the layout that ReadBody follows for version 500 and later, whatever version the
// object was read from, so the field order here must match that branch exactly.
void TVezavuModuleOptions::WriteToStream(TStream& stream) const {
  WriteByte(stream, FLogActive);
  WriteByte(stream, FHandleActive);
  WriteByte(stream, FLogFlags);
  WriteByte(stream, FAppendReports);
  WriteByte(stream, FSaveLog);
  WriteByte(stream, FFirstTab);
  WriteByte(stream, FFreezeWatch);
  WriteDWord(stream, static_cast<uint32_t>(FFreezeSeconds));
  WriteScrambledText(stream, FFreezeText);
  WriteScrambledText(stream, FMailFrom);
  WriteScrambledText(stream, FMailServer);
  WriteWord(stream, FMailPort);
  WriteScrambledText(stream, FMailUser);
  WriteScrambledText(stream, FMailPassword);
  WriteByte(stream, FCloseAction);
  WriteByte(stream, FShowCloseButton);
  WriteDWord(stream, static_cast<uint32_t>(FLogCapacity));
  WriteDWord(stream, static_cast<uint32_t>(FCloseButtonAfter));
  WriteScrambledText(stream, FMailRecipients);
  WriteScrambledText(stream, FMailSubjectLine);
  WriteByte(stream, FMailMode);
  // The mask is written as raw bytes with no length prefix, exactly kStoredGeneralFieldMaskBytes
  // of them.
  stream.WriteBuffer(FGeneralFieldMask.data(), kStoredGeneralFieldMaskBytes);
  WriteScrambledText(stream, FLogLocation);
  WriteByte(stream, FWebMode);
  WriteScrambledText(stream, FWebAddress);
  WriteScrambledText(stream, FWebLoginUser);
  WriteScrambledText(stream, FWebLoginPassword);
  WriteDWord(stream, FWebPortNumber);
  WriteScrambledText(stream, FAttachedFileList);
  WriteWord(stream, FSendFlags);
  WriteByte(stream, FDialogFlags);
  WriteDWord(stream, static_cast<uint32_t>(FAutoCloseSeconds));
  WriteScrambledText(stream, FSupportAddress);
  WriteScrambledText(stream, FPageTemplate);
  WriteByte(stream, FStackFlags);
  WriteByte(stream, FBehaviourFlags);
  WriteByte(stream, FCrashAction);
  WriteDWord(stream, static_cast<uint32_t>(FCrashCount));
  WriteDWord(stream, static_cast<uint32_t>(FCrashMinutes));
  // The two filter lists are written as pairs, with the shorter list padded by empty texts: three
  // class names and one message give three pairs, which read back as two lists of three.
  const int count = std::max(FFilterClassNames.Count(), FFilterMessages.Count());
  WriteDWord(stream, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    WriteScrambledText(stream, i < FFilterClassNames.Count() ? FFilterClassNames[i] : std::string());
    WriteScrambledText(stream, i < FFilterMessages.Count() ? FFilterMessages[i] : std::string());
  }
  WriteScrambledText(stream, FMailBody);
  // Every text is written, which matches a version-500 read, where TextInStream accepts each
  // index.
  for (const std::string& text : FTexts) WriteScrambledText(stream, text);
}

void TVezavuModuleOptions::ReadFromStream(TStream& stream, int version) {
  // Fields read before a failure keep their new values, and Batch still sends its notification
  // before rethrowing.
  Batch([this, &stream, version] { ReadBody(stream, version); });
}

void TVezavuModuleOptions::ReadBody(TStream& stream, int version) {
  const int v = version;
  // A field a version lacks is not read, so an old stream leaves it at its default or its earlier
  // setting.
  SetLogActive(ReadFlag(stream));
  SetHandleActive(ReadFlag(stream));
  SetLogFlags(ReadByte(stream));
  // Before 500, a single byte held what is now bit 0 of the dialog flags; below 450 its sense was
  // reversed, so a stored 0 sets the bit and a stored 1 clears it.
  if (v < 500) {
    uint8_t showDialog = ReadByte(stream);
    if (v < 450) showDialog ^= 1;
    SetDialogFlags(WithBit(FDialogFlags, 0, showDialog != 0));
  }
  SetAppendReports(ReadFlag(stream));
  if (v >= 450 && v < 500) {
    // Versions 450 to 499 stored three send options as separate flags, which map in this order to
    // bits 2, 4 and 0.
    SetSendFlags(WithBit16(FSendFlags, 2, ReadFlag(stream)));
    SetSendFlags(WithBit16(FSendFlags, 4, ReadFlag(stream)));
    SetSendFlags(WithBit16(FSendFlags, 0, ReadFlag(stream)));
  }
  if (v > 400) {
    SetSaveLog(ReadFlag(stream));
    SetFirstTab(ReadByte(stream));
  }
  // Versions 403 to 499 also stored bit 7 of the dialog flags on its own.
  if (v > 402 && v < 500) SetDialogFlags(WithBit(FDialogFlags, 7, ReadFlag(stream)));
  if (v >= 420) {
    SetFreezeWatch(ReadFlag(stream));
    // A version-421 stream storing 60000 gives 60 seconds, and a version-422 stream storing 60
    // also gives 60.
    const int32_t freeze = ReadInt(stream);
    // Versions before 422 stored milliseconds.
    SetFreezeSeconds(v < 422 ? freeze / 1000 : freeze);
    SetFreezeText(ReadScrambledText(stream));
    // This sits inside the 420 block, so a sender address is read only from version 450 on.
    if (v >= 450) SetMailFrom(ReadScrambledText(stream));
    SetMailServer(ReadScrambledText(stream));
  }
  if (v >= 450) SetMailPort(ReadWord(stream));
  // Strictly above 420, so a version-420 stream has the freeze block but not these three fields.
  if (v > 420) {
    SetMailUser(ReadScrambledText(stream));
    SetMailPassword(ReadScrambledText(stream));
    SetCloseAction(ReadByte(stream));
  }
  SetShowCloseButton(ReadFlag(stream));
  SetLogCapacity(ReadInt(stream));
  SetCloseButtonAfter(ReadInt(stream));
  SetMailRecipients(ReadScrambledText(stream));
  SetMailSubjectLine(ReadScrambledText(stream));
  uint8_t mailMode = ReadByte(stream);
  // Old streams only knew "send or not"; the way follows from the server.
  if (v < 450 && mailMode != 0) mailMode = FMailServer.empty() ? 1 : 2;
  SetMailMode(mailMode);
  TGeneralFieldMask mask = FGeneralFieldMask;
  // From version 500 the mask is stored whole; older streams hold four bytes in the old numbering,
  // which ConvertOldGeneralFieldMask converts.
  if (v >= 500) {
    stream.ReadBuffer(mask.data(), kStoredGeneralFieldMaskBytes);
  } else {
    uint8_t stored[4];
    stream.ReadBuffer(stored, 4);
    ConvertOldGeneralFieldMask(stored, mask);
  }
  SetGeneralFieldMask(mask);
  // Streams before 450 have one more byte here, which is read and dropped to keep the fields that
  // follow aligned.
  if (v < 450) ReadByte(stream);
  SetLogLocation(ReadScrambledText(stream));
  // The web, attachment, flag, page and crash fields exist only from version 500; for older
  // streams, SendFlags and DialogFlags keep the bits set above through WithBit.
  if (v >= 500) {
    SetWebMode(ReadByte(stream));
    SetWebAddress(ReadScrambledText(stream));
    SetWebLoginUser(ReadScrambledText(stream));
    SetWebLoginPassword(ReadScrambledText(stream));
    SetWebPortNumber(ReadDWord(stream));
    SetAttachedFileList(ReadScrambledText(stream));
    SetSendFlags(ReadWord(stream));
    SetDialogFlags(ReadByte(stream));
    SetAutoCloseSeconds(ReadInt(stream));
    SetSupportAddress(ReadScrambledText(stream));
    SetPageTemplate(ReadScrambledText(stream));
    SetStackFlags(ReadByte(stream));
    SetBehaviourFlags(ReadByte(stream));
    SetCrashAction(ReadByte(stream));
    SetCrashCount(ReadInt(stream));
    SetCrashMinutes(ReadInt(stream));
  }
  // Cleared before the count is checked, so a stream that fails there leaves both lists empty.
  FFilterClassNames.Clear();
  FFilterMessages.Clear();
  const int32_t count = ReadInt(stream);
  // Each pair needs at least eight bytes, so 100 bytes left allow at most 12 pairs; a larger or
  // negative count raises before any entry is read.
  if (count < 0 || count > stream.Remaining() / kMinFilterPairBytes) RaiseShortStream();
  for (int32_t i = 0; i < count; ++i) {
    FFilterClassNames.Add(ReadScrambledText(stream));
    FFilterMessages.Add(ReadScrambledText(stream));
  }
  // The mail body comes after the filters in every version.
  SetMailBody(ReadScrambledText(stream));
  // A text the version lacks is skipped without reading and keeps its current value.
  for (int index = 0; index < kTextCount; ++index)
    if (TextInStream(index, v)) SetTextAt(index, ReadScrambledText(stream));
}

}  // namespace RevavaRez
