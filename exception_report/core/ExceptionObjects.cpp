/*
 * Reads class information straight from the Itanium C++ ABI layout of polymorphic objects. An
 * object's first word is its virtual table, and the word before that table is the class's type
 * information, which is classified by the mangled name of its own class. Class names are cut to
 * their last component, and ancestry is found by a bounded breadth-first walk over single and
 * multiple base records. ExceptionPartOf repeats that walk with part addresses to find the
 * std::exception subobject, while CurrentException and CloneObject turn an exception into plain
 * strings that outlive it.
 */
#include "core/ExceptionObjects.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string_view>

#include "core/SectionScope.h"

#include "core/VArev.h"
#include "core/VArevText.h"

namespace RevavaRez {

namespace {

// The C++ ABI's type information, as laid down by any module's run-time.
struct RawTypeInfo {
  // Points into the virtual table of the type information's own class; the word before that table
  // holds that class's type information, which FormOf reads.
  const void* const* VTable;
  const char* Name;
};
struct RawSingleBase {
  RawTypeInfo Info;
  // The only base, at the same address as the derived part, so ExceptionPartOf queues it without
  // moving the address.
  const RawTypeInfo* Base;
};
struct RawBaseEntry {
  const RawTypeInfo* Base;
  // The low byte holds flags, kVirtualBase among them, and the bits above it hold the base's
  // offset; ExceptionPartOf shifts them right by 8.
  intptr_t OffsetFlags;
};
struct RawMultipleBase {
  RawTypeInfo Info;
  unsigned Flags;
  // Bases is declared with one element but runs BaseCount entries long, so the checked walks test
  // each entry's readability before reading it.
  unsigned BaseCount;
  RawBaseEntry Bases[1];
};

const size_t kMaxName = 1024;
// Bounds both breadth-first queues; any base found after the queue is full is dropped without
// notice.
const int kMaxClasses = 64;

enum TInfoForm { ifUnreadable, ifOther, ifClass, ifSingleBase, ifMultipleBase };

// The zero-terminated name at text, when all of it is readable within
// kMaxName bytes; checked reads only.
std::string_view ReadableName(const char* text, bool checked) {
  // The unchecked form assumes all kMaxName bytes can be read.
  size_t readable = checked ? ReadableLength(text, kMaxName) : kMaxName;
  if (readable == 0) return std::string_view();
  size_t length = strnlen(text, readable < kMaxName ? readable : kMaxName);
  // A length equal to the bound means no zero was found inside it, so the name is refused. With
  // readable 5 and "abc" plus a zero, strnlen gives 3 and the view is "abc"; with five bytes and
  // no zero it gives 5 and the result is empty.
  if (length == (readable < kMaxName ? readable : kMaxName)) return std::string_view();
  return std::string_view(text, length);
}

// The form of a type information, told by the mangled name of its own class
// (never by address: each module has its own copy of the run-time).
TInfoForm FormOf(const RawTypeInfo* info, bool checked) {
  if (!info || (checked && !IsReadable(info, sizeof(RawTypeInfo)))) return ifUnreadable;
  const void* const* vtable = info->VTable;
  if (!vtable || (checked && !IsReadable(vtable - 1, sizeof(void*)))) return ifUnreadable;
  // The slot before the type-information object's virtual table holds the type information of its
  // own class, whose mangled name tells which record layout follows.
  auto own = static_cast<const RawTypeInfo*>(vtable[-1]);
  if (!own || (checked && !IsReadable(own, sizeof(RawTypeInfo)))) return ifUnreadable;
  std::string_view ownName = ReadableName(own->Name, checked);
  if (ownName.empty() || ReadableName(info->Name, checked).empty()) return ifUnreadable;
  if (ownName == "N10__cxxabiv117__class_type_infoE") return ifClass;
  if (ownName == "N10__cxxabiv120__si_class_type_infoE")
    return !checked || IsReadable(info, sizeof(RawSingleBase)) ? ifSingleBase : ifUnreadable;
  if (ownName == "N10__cxxabiv121__vmi_class_type_infoE")
    return !checked || IsReadable(info, offsetof(RawMultipleBase, Bases)) ? ifMultipleBase : ifUnreadable;
  return ifOther;
}

size_t SkipSourceName(std::string_view m, size_t at, std::string_view* name) {
  size_t length = 0;
  // Reads the decimal length of a source name, capped by kMaxName. For "3Foo" at 0, length is 3,
  // the name is "Foo" and the result is 4.
  while (at < m.size() && m[at] >= '0' && m[at] <= '9' && length < kMaxName)
    length = length * 10 + (m[at++] - '0');
  // A length longer than what remains returns the end of the text, which ends every caller's loop.
  if (length > m.size() - at) return m.size();
  if (name) *name = m.substr(at, length);
  return at + length;
}

// Skips a template argument list "I...E", nested lists and names included.
size_t SkipTemplateArgs(std::string_view m, size_t at) {
  int depth = 0;
  while (at < m.size()) {
    char c = m[at];
    if (c >= '0' && c <= '9') {
      at = SkipSourceName(m, at, nullptr);
      continue;
    }
    ++at;
    if (c == 'I' || c == 'N') ++depth;
    if (c == 'E' && --depth == 0) break;
  }
  return at;
}

// The last component of a mangled class name, read in place.
std::string_view LastComponent(std::string_view m) {
  if (!m.empty() && m[0] == '*') m.remove_prefix(1);
  std::string_view last;
  size_t at = 0;
  // A nested name yields its last source name: "N2ns3FooE" reads "ns", then "Foo", stops at E and
  // gives "Foo".
  bool nested = !m.empty() && m[0] == 'N';
  if (nested) ++at;
  while (at < m.size()) {
    char c = m[at];
    if (c >= '0' && c <= '9') {
      at = SkipSourceName(m, at, &last);
    } else if (c == 'S' && at + 1 < m.size() && m[at + 1] == 't') {
      at += 2;
    } else if (c == 'I') {
      at = SkipTemplateArgs(m, at);
    } else if (nested && (c == 'K' || c == 'V' || c == 'r')) {
      ++at;
    } else {
      break;
    }
    // A name that is not nested ends after its single source name.
    if (!nested && c >= '0' && c <= '9') break;
  }
  // A name that yields no source name comes back whole.
  return last.empty() ? m : last;
}

const RawTypeInfo* RawOf(const std::type_info* classRef) {
  return reinterpret_cast<const RawTypeInfo*>(classRef);
}

bool Walk(const std::type_info* classRef, const std::string& name, bool checked) {
  // Both sides are trimmed and upper-cased, so the comparison ignores case.
  std::string wanted = UpperCase(Trim(name));
  const RawTypeInfo* queue[kMaxClasses];
  int head = 0, tail = 0;
  // A null class leaves the queue empty, and the answer is false.
  if (classRef) queue[tail++] = RawOf(classRef);
  while (head < tail) {
    const RawTypeInfo* info = queue[head++];
    TInfoForm form = FormOf(info, checked);
    if (form == ifUnreadable) continue;
    // Only last components are compared, so classes with the same name in different namespaces
    // match alike.
    if (UpperCase(std::string(LastComponent(ReadableName(info->Name, checked)))) == wanted) return true;
    if (form == ifSingleBase) {
      // A base reached through two paths is queued twice, and each copy counts toward kMaxClasses.
      if (tail < kMaxClasses) queue[tail++] = reinterpret_cast<const RawSingleBase*>(info)->Base;
    } else if (form == ifMultipleBase) {
      auto multiple = reinterpret_cast<const RawMultipleBase*>(info);
      for (unsigned i = 0; i < multiple->BaseCount && tail < kMaxClasses; ++i) {
        const RawBaseEntry* entry = &multiple->Bases[i];
        if (checked && !IsReadable(entry, sizeof *entry)) break;
        queue[tail++] = entry->Base;
      }
    }
  }
  return false;
}

}  // namespace

// Any unreadable step, or a record that FormOf cannot classify, gives null.
const std::type_info* ClassOf(const void* object) {
  if (!object || !IsReadable(object, sizeof(void*))) return nullptr;
  auto vtable = *static_cast<const void* const* const*>(object);
  if (!vtable || !IsReadable(vtable - 1, sizeof(void*))) return nullptr;
  auto info = static_cast<const RawTypeInfo*>(vtable[-1]);
  return FormOf(info, true) == ifUnreadable ? nullptr : reinterpret_cast<const std::type_info*>(info);
}

std::string ClassNameOf(const std::type_info* classRef) {
  if (!classRef || FormOf(RawOf(classRef), true) == ifUnreadable) return std::string();
  return std::string(LastComponent(ReadableName(RawOf(classRef)->Name, true)));
}

std::string ObjectClassName(const void* object) { return ClassNameOf(ClassOf(object)); }

bool InheritsFromName(const std::type_info* classRef, const std::string& name) {
  return Walk(classRef, name, true);
}

bool InheritsFromNameUnchecked(const std::type_info* classRef, const std::string& name) {
  return Walk(classRef, name, false);
}

bool InheritsFromAny(const void* object, const std::type_info* const* classes, size_t count) {
  const std::type_info* classRef = ClassOf(object);
  if (!classRef) return false;
  for (size_t i = 0; i < count; ++i) {
    // Wanted classes are matched by name, not by identity, and any entry whose name cannot be read
    // is skipped.
    std::string name = ClassNameOf(classes[i]);
    if (!name.empty() && InheritsFromName(classRef, name)) return true;
  }
  return false;
}

bool IsReportable(const void* object) {
  const std::type_info* classRef = ClassOf(object);
  // An unreadable object is not reportable, and neither is any object whose ancestry has a class
  // named EAbort.
  return classRef && !InheritsFromName(classRef, "EAbort");
}

namespace {

// Caps how much of what() is read at 64 KiB.
const size_t kMaxMessage = 65536;

// Base entry flags of a class with several bases: the offset of a virtual
// base is read from the part's virtual table.
const intptr_t kVirtualBase = 0x1;

bool IsExceptionRoot(const RawTypeInfo* info) {
  std::string_view name = ReadableName(info->Name, true);
  if (!name.empty() && name[0] == '*') name.remove_prefix(1);
  // Recognises std::exception by its mangled name only, never by address, with or without a
  // leading '*'.
  return name == "St9exception";
}

// The virtual table of the part at address; null when it cannot be read.
const char* TableOf(uintptr_t address) {
  const void* at = reinterpret_cast<const void*>(address);
  return IsReadable(at, sizeof(void*)) ? *static_cast<const char* const*>(at) : nullptr;
}

// The pointer-sized value at offset bytes from the table, when readable.
bool ReadSlot(const char* table, intptr_t offset, intptr_t& value) {
  if (!table || !IsReadable(table + offset, sizeof value)) return false;
  value = *reinterpret_cast<const intptr_t*>(table + offset);
  return true;
}

}  // namespace

const std::exception* ExceptionPartOf(const void* object) {
  // The slot two before the table holds the distance back to the whole
  // object.
  const uintptr_t given = reinterpret_cast<uintptr_t>(object);
  intptr_t toWhole = 0;
  // The offset-to-top is zero or negative for a part. A part 16 bytes into its object holds -16,
  // so whole lands 16 bytes before given.
  if (!object || !ReadSlot(TableOf(given), -2 * static_cast<intptr_t>(sizeof(void*)), toWhole)) return nullptr;
  const uintptr_t whole = given + static_cast<uintptr_t>(toWhole);
  const std::type_info* classRef = ClassOf(reinterpret_cast<const void*>(whole));
  if (!classRef) return nullptr;

  struct TPart {
    const RawTypeInfo* Info;
    uintptr_t Address;
  };
  TPart queue[kMaxClasses];
  int head = 0, tail = 0;
  // Each queued record is paired with its part's address, starting from the most-derived class at
  // the whole object's address.
  queue[tail++] = {RawOf(classRef), whole};
  while (head < tail) {
    const TPart part = queue[head++];
    const TInfoForm form = FormOf(part.Info, true);
    if (form == ifUnreadable) continue;
    if (IsExceptionRoot(part.Info)) {
      // what() is the third slot, after the two destructors.
      intptr_t what = 0;
      // Only the readability of the what() slot is checked; the value read there is not used.
      if (!ReadSlot(TableOf(part.Address), 2 * static_cast<intptr_t>(sizeof(void*)), what)) return nullptr;
      return reinterpret_cast<const std::exception*>(part.Address);
    }
    if (form == ifSingleBase) {
      if (tail < kMaxClasses) queue[tail++] = {reinterpret_cast<const RawSingleBase*>(part.Info)->Base, part.Address};
    } else if (form == ifMultipleBase) {
      auto multiple = reinterpret_cast<const RawMultipleBase*>(part.Info);
      for (unsigned i = 0; i < multiple->BaseCount && tail < kMaxClasses; ++i) {
        const RawBaseEntry* entry = &multiple->Bases[i];
        if (!IsReadable(entry, sizeof *entry)) break;
        // Shifting off the flag byte keeps the signed offset: OffsetFlags 0x1002 gives offset 16
        // and flags 2.
        intptr_t offset = entry->OffsetFlags >> 8;
        if (entry->OffsetFlags & kVirtualBase) {
          // The offset names the slot, before the part's table, that holds
          // the virtual base's distance.
          if (!ReadSlot(TableOf(part.Address), offset, offset)) continue;
        }
        queue[tail++] = {entry->Base, part.Address + static_cast<uintptr_t>(offset)};
      }
    }
  }
  return nullptr;
}

std::string BoundedWhat(const std::exception& part) {
  const char* text = part.what();
  if (!text) return std::string();
  // ReadablePrefix bounds the scan, so text with no zero in readable memory is cut where that
  // memory ends.
  return std::string(text, strnlen(text, ReadablePrefix(text, kMaxMessage)));
}

TCaughtException CurrentException() {
  TCaughtException caught;
  try {
    // Anything thrown inside lands in the outer catch and returns the empty record, so this
    // function never throws.
    std::exception_ptr current = std::current_exception();
    if (!current) return caught;
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      caught.IsException = true;
      // A dynamic_cast to const void* gives the most-derived object's address, which is the form
      // the rest of this file reads.
      caught.Object = dynamic_cast<const void*>(&e);
      caught.ClassName = ObjectClassName(caught.Object);
      caught.Message = BoundedWhat(e);
    } catch (...) {
    }
  } catch (...) {
  }
  return caught;
}

namespace {

// The live snapshots. Never freed: a late send at shut-down still asks.
SRWLOCK ClonesLock = SRWLOCK_INIT;
std::set<const void*>& LiveClones() {
  // Allocated once and never deleted, so no static destructor can empty the set before a late
  // lookup at shut-down.
  static auto* clones = new std::set<const void*>();
  return *clones;
}

}  // namespace

TObjectClone* CloneObject(const std::exception* object, uintptr_t address,
                          const EXCEPTION_RECORD* systemRecord) {
  if (!object) return nullptr;
  try {
    // Works from the whole object, since object may point at a base part that is not first.
    const void* whole = dynamic_cast<const void*>(object);
    const std::type_info* classRef = ClassOf(whole);
    if (!classRef) return nullptr;
    // If a string copy or the set insert throws, the unique_ptr frees the clone; ownership passes
    // to the caller only after the clone is registered.
    auto clone = std::make_unique<TObjectClone>();
    clone->ClassRef = classRef;
    clone->ClassName = ClassNameOf(classRef);
    clone->Message = BoundedWhat(*object);
    clone->Address = address;
    if (systemRecord && IsReadable(systemRecord, sizeof *systemRecord)) {
      clone->HasSystemRecord = true;
      std::memcpy(&clone->SystemRecord, systemRecord, sizeof *systemRecord);
      // The nested record pointer is cleared, so the copy holds no pointer into the original
      // chain.
      clone->SystemRecord.ExceptionRecord = nullptr;  // the chain is not kept
    }
    TExclusiveScope lock(ClonesLock);
    LiveClones().insert(clone.get());
    return clone.release();
  } catch (...) {
    return nullptr;
  }
}

void FreeClone(TObjectClone* clone) {
  if (!clone) return;
  {
    TExclusiveScope lock(ClonesLock);
    // The address is erased under the exclusive lock before its memory is deleted, so
    // IsObjectClone stops answering true before the memory is freed.
    LiveClones().erase(clone);
  }
  delete clone;
}

bool IsObjectClone(const void* pointer) {
  if (!pointer) return false;
  // Lookups share the lock with one another, while insert and erase take it exclusively.
  AcquireSRWLockShared(&ClonesLock);
  const bool live = LiveClones().count(pointer) != 0;
  ReleaseSRWLockShared(&ClonesLock);
  return live;
}

}  // namespace RevavaRez
