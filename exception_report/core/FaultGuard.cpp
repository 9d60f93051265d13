// The guard is a frame of its own with an exception handler of its own, so
// that handlers inside the guarded procedure see its exceptions first, as
// they would without it; only what none of them takes reaches the guard.
// GCC has no __try, so the frame is written out for each architecture: on
// i686 a registration record linked into the thread's handler chain, on
// x86_64 a function whose unwind data names the handler. The handler makes
// the thread go on at the frame's resume point (the registers that the
// caller relies on come back from the frame itself, not from the frames
// between) and says the exception is dealt with. Nothing between is unwound.
//
// The unwinding form for the program's code sends the faulting thread, from
// the handler, to a routine that stands as if called at the fault and
// throws there. The C++ unwinder (DWARF tables on i686, the system's unwind
// data on x86_64) then carries the exception through the program's frames
// to the guard's own catch. Before it throws, the routine walks the frames
// with the same unwinder: a frame it cannot pass would end the throw in
// std::terminate, so the frames from there up to the guard are abandoned
// instead (on i686 once those below have unwound).
#include "core/FaultGuard.h"

#include <unwind.h>
#include <windows.h>

#include <atomic>
#include <exception>

#include "core/VArev.h"

namespace RevavaRez {

// What the guard's handler and its caller share, in the caller's frame.
struct TGuardState {
  uint32_t Code = 0;
  // Set for the unwinding form: what is thrown at the fault.
  const std::exception_ptr* Fault = nullptr;
  // A fault is on its way up as a C++ exception.
  bool Redirected = false;
  bool Abandoned = false;
  // The guard's frame, for the resume point.
  uint8_t* Frame = nullptr;
#if !defined(__x86_64__)
  // Carries the unwinding of the frames that can be unwound.
  _Unwind_Exception Unwinding{};
  // The unwinding has reached the program's frames.
  bool PastFault = false;
#endif
};

// The frame's entry: calls procedure(argument) and answers 0, or 1 when the
// handler made the thread resume instead; state then holds the exception's
// code. Both are labels of the assembly below.
uint32_t FaultGuardCall(void (*procedure)(void*), void* argument, TGuardState* state)
    __asm__("RevavaRezFaultGuardCall");
extern "C" char FaultGuardResume[] __asm__("RevavaRezFaultGuardResume");
// Entered instead of the faulting instruction, with the fault's address in
// ECX (RCX) and the state in EDX (RDX): stands as if called there and calls
// ThrowGuardedFault.
extern "C" char FaultThrowEntry[] __asm__("RevavaRezFaultThrowEntry");
// Leaves the frames between for the resume point of the guard at frame.
extern "C" [[noreturn]] void AbandonToGuard(uint8_t* frame) __asm__("RevavaRezAbandonToGuard");

namespace {

constexpr DWORD kUnwinding = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;
constexpr DWORD kDirectionFlag = 0x400;

#if defined(__x86_64__)

// After the prologue: 32 bytes of home space for the callee, xmm6 to xmm15
// at 32, the MXCSR at 192, the x87 control word at 196, the code's address
// at 200; then the eight pushed registers and the return address. The
// stack pointer there is the frame the handler is given.
constexpr size_t kCodeSlot = 200;
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".def RevavaRezFaultGuardCall; .scl 3; .type 32; .endef\n"
    ".seh_proc RevavaRezFaultGuardCall\n"
    "RevavaRezFaultGuardCall:\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  pushq %rbx\n"
    "  .seh_pushreg %rbx\n"
    "  pushq %rsi\n"
    "  .seh_pushreg %rsi\n"
    "  pushq %rdi\n"
    "  .seh_pushreg %rdi\n"
    "  pushq %r12\n"
    "  .seh_pushreg %r12\n"
    "  pushq %r13\n"
    "  .seh_pushreg %r13\n"
    "  pushq %r14\n"
    "  .seh_pushreg %r14\n"
    "  pushq %r15\n"
    "  .seh_pushreg %r15\n"
    "  subq $216, %rsp\n"
    "  .seh_stackalloc 216\n"
    "  movaps %xmm6, 32(%rsp)\n"
    "  .seh_savexmm %xmm6, 32\n"
    "  movaps %xmm7, 48(%rsp)\n"
    "  .seh_savexmm %xmm7, 48\n"
    "  movaps %xmm8, 64(%rsp)\n"
    "  .seh_savexmm %xmm8, 64\n"
    "  movaps %xmm9, 80(%rsp)\n"
    "  .seh_savexmm %xmm9, 80\n"
    "  movaps %xmm10, 96(%rsp)\n"
    "  .seh_savexmm %xmm10, 96\n"
    "  movaps %xmm11, 112(%rsp)\n"
    "  .seh_savexmm %xmm11, 112\n"
    "  movaps %xmm12, 128(%rsp)\n"
    "  .seh_savexmm %xmm12, 128\n"
    "  movaps %xmm13, 144(%rsp)\n"
    "  .seh_savexmm %xmm13, 144\n"
    "  movaps %xmm14, 160(%rsp)\n"
    "  .seh_savexmm %xmm14, 160\n"
    "  movaps %xmm15, 176(%rsp)\n"
    "  .seh_savexmm %xmm15, 176\n"
    "  .seh_endprologue\n"
    "  .seh_handler RevavaRezFaultGuardHandler, @except\n"
    "  stmxcsr 192(%rsp)\n"
    "  fnstcw 196(%rsp)\n"
    "  movq %r8, 200(%rsp)\n"
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  callq *%rax\n"
    "  xorl %eax, %eax\n"
    "  jmp 1f\n"
    "RevavaRezFaultGuardResume:\n"
    "  fninit\n"
    "  fldcw 196(%rsp)\n"
    "  ldmxcsr 192(%rsp)\n"
    "  movl $1, %eax\n"
    "1:\n"
    "  movaps 32(%rsp), %xmm6\n"
    "  movaps 48(%rsp), %xmm7\n"
    "  movaps 64(%rsp), %xmm8\n"
    "  movaps 80(%rsp), %xmm9\n"
    "  movaps 96(%rsp), %xmm10\n"
    "  movaps 112(%rsp), %xmm11\n"
    "  movaps 128(%rsp), %xmm12\n"
    "  movaps 144(%rsp), %xmm13\n"
    "  movaps 160(%rsp), %xmm14\n"
    "  movaps 176(%rsp), %xmm15\n"
    "  addq $216, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n"
    ".seh_endproc\n");

// The routine entered at the fault pushes the fault's address as a return
// address (plus one: the C++ unwinder looks up the byte before a return
// address, which must be the faulting instruction's own), so that the
// system's unwinder finds the faulting function above it. Its own frame
// pointer lets it align the stack for the calls that throw, whatever the
// stack pointer was at the fault; the x87 stack the faulting code may have
// left filled is emptied, its control word kept.
__asm__(
    ".text\n"
    ".p2align 4\n"
    "RevavaRezFaultThrowEntry:\n"
    "  pushq %rcx\n"
    ".def RevavaRezFaultThrow; .scl 3; .type 32; .endef\n"
    ".seh_proc RevavaRezFaultThrow\n"
    "RevavaRezFaultThrow:\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  movq %rsp, %rbp\n"
    "  .seh_setframe %rbp, 0\n"
    "  .seh_endprologue\n"
    "  andq $-16, %rsp\n"
    "  subq $48, %rsp\n"
    "  fnstcw 32(%rsp)\n"
    "  fninit\n"
    "  fldcw 32(%rsp)\n"
    "  movq %rdx, %rcx\n"
    "  callq RevavaRezThrowGuardedFault\n"
    "  int3\n"
    ".seh_endproc\n"
    ".p2align 4\n"
    "RevavaRezAbandonToGuard:\n"
    "  movq %rcx, %rsp\n"
    "  cld\n"
    "  jmp RevavaRezFaultGuardResume\n");

void Resume(CONTEXT& context, uint8_t* frame) {
  context.Rsp = reinterpret_cast<DWORD64>(frame);
  context.Rip = reinterpret_cast<DWORD64>(FaultGuardResume);
  context.EFlags &= ~kDirectionFlag;
}

void RedirectToThrow(CONTEXT& context, TGuardState* state) {
  context.Rcx = context.Rip + 1;
  context.Rdx = reinterpret_cast<DWORD64>(state);
  context.Rip = reinterpret_cast<DWORD64>(FaultThrowEntry);
  context.EFlags &= ~kDirectionFlag;
}

#else

// Below the frame pointer: EBX, ESI and EDI, the x87 control word at -16,
// the MXCSR at -20, and the registration record at -28 (the previous
// record, then the handler), which is the frame the handler is given. Above
// it: the return address and the three arguments, the code's address at
// +16. The call itself is made with the stack aligned to 16 bytes.
constexpr size_t kRecordBelowFrame = 28;
constexpr size_t kCodeSlot = kRecordBelowFrame + 16;
__asm__(
    ".text\n"
    ".p2align 4\n"
    "RevavaRezFaultGuardCall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl $8, %esp\n"
    "  fnstcw 4(%esp)\n"
    "  stmxcsr (%esp)\n"
    "  pushl $RevavaRezFaultGuardHandler\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  andl $-16, %esp\n"
    "  subl $12, %esp\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  xorl %eax, %eax\n"
    "  jmp 1f\n"
    "RevavaRezFaultGuardResume:\n"
    "  fninit\n"
    "  fldcw -16(%ebp)\n"
    "  ldmxcsr -20(%ebp)\n"
    "  movl $1, %eax\n"
    "1:\n"
    "  movl -28(%ebp), %ecx\n"
    "  movl %ecx, %fs:0\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

// The routine entered at the fault pushes the fault's address as a return
// address; its unwind data marks it as a signal frame, so that the DWARF
// unwinder takes that address as the faulting instruction's own rather than
// as the byte after a call. Its own frame pointer lets it align the stack
// for the calls that throw; the x87 stack is emptied, its control word kept.
// The records of handlers linked by the frames between stay in the chain
// until the guard's frame unlinks them with its own.
__asm__(
    ".text\n"
    ".p2align 4\n"
    "RevavaRezFaultThrowEntry:\n"
    "  pushl %ecx\n"
    "RevavaRezFaultThrow:\n"
    "  .cfi_startproc\n"
    "  .cfi_signal_frame\n"
    "  pushl %ebp\n"
    "  .cfi_def_cfa_offset 8\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $16, %esp\n"
    "  fnstcw 4(%esp)\n"
    "  fninit\n"
    "  fldcw 4(%esp)\n"
    "  movl %edx, (%esp)\n"
    "  call RevavaRezThrowGuardedFault\n"
    "  int3\n"
    "  .cfi_endproc\n"
    ".p2align 4\n"
    "RevavaRezAbandonToGuard:\n"
    "  movl 4(%esp), %eax\n"
    "  leal 28(%eax), %ebp\n"
    "  movl %eax, %esp\n"
    "  cld\n"
    "  jmp RevavaRezFaultGuardResume\n");
static_assert(kRecordBelowFrame == 28, "the abandoning jump sets the frame pointer");

void Resume(CONTEXT& context, uint8_t* frame) {
  // The records of the procedure's own handlers lie below this one: the
  // resume point unlinks them with it.
  context.Esp = reinterpret_cast<DWORD>(frame);
  context.Ebp = reinterpret_cast<DWORD>(frame + kRecordBelowFrame);
  context.Eip = reinterpret_cast<DWORD>(FaultGuardResume);
  context.EFlags &= ~kDirectionFlag;
}

void RedirectToThrow(CONTEXT& context, TGuardState* state) {
  context.Ecx = context.Eip;
  context.Edx = reinterpret_cast<DWORD>(state);
  context.Eip = reinterpret_cast<DWORD>(FaultThrowEntry);
  context.EFlags &= ~kDirectionFlag;
}

#endif

// Called for an exception that every handler inside the procedure let pass
// (and, on i686, for unwinds passing through, which go on). It runs in the
// middle of the exception's dispatch: it touches only the frame and the
// context.
EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void*)
    __asm__("RevavaRezFaultGuardHandler") __attribute__((used));
EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void*) {
  if ((record->ExceptionFlags & kUnwinding) != 0) return ExceptionContinueSearch;
  auto* base = static_cast<uint8_t*>(frame);
  TGuardState* state = *reinterpret_cast<TGuardState**>(base + kCodeSlot);
  state->Code = record->ExceptionCode;
  state->Frame = base;
  // The thread goes on elsewhere, not at the fault: a raise made as
  // non-continuable is no obstacle to that.
  record->ExceptionFlags &= ~static_cast<DWORD>(EXCEPTION_NONCONTINUABLE);
  if (state->Fault != nullptr) {
    // An overflow leaves no stack for the unwinder; a fault while the frames
    // unwind leaves them half undone.
    if (!state->Redirected && record->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
      state->Redirected = true;
      RedirectToThrow(*context, state);
      return ExceptionContinueExecution;
    }
    state->Abandoned = true;
  }
  Resume(*context, base);
  return ExceptionContinueExecution;
}

// What a fault becomes in the unwinding form.
struct TGuardedFault {};
const std::exception_ptr GuardedFault = std::make_exception_ptr(TGuardedFault());

struct TGuardedCall {
  void (*Procedure)(void*);
  void* Argument;
  bool Threw;
  bool Unwound;
};

// No C++ exception may pass the frame: on i686 its unwinder could not pass
// the assembly, on x86_64 it would leave through the frame's caller.
__attribute__((noinline, noclone)) void GuardedEntry(void* parameter) {
  auto* call = static_cast<TGuardedCall*>(parameter);
  try {
    call->Procedure(call->Argument);
  } catch (const TGuardedFault&) {
    call->Unwound = true;
  } catch (...) {
    call->Threw = true;
  }
}

// Bounds the walk up to the guard: a stack longer than this is not unwound.
constexpr int kMostFrames = 100000;

// The program's tables, read through the checked copy a page's piece at a
// time: they are the program's memory, and may be anything.
class TTableReader {
 public:
  TTableReader(uintptr_t at, uintptr_t end) : At(at), End(end) {}

  bool Failed() const { return Bad; }
  bool AtEnd() const { return At >= End; }
  // Bounds what follows to length bytes from here.
  void Limit(uint64_t length) {
    if (length < End - At) End = At + static_cast<uintptr_t>(length);
  }
  uint8_t Byte() {
    if (Next == Filled && !Refill()) return 0;
    ++At;
    return Buffer[Next++];
  }
  uint64_t Fixed(unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= static_cast<uint64_t>(Byte()) << (8 * i);
    return value;
  }
  uint64_t Leb128(bool isSigned) {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 70; shift += 7) {
      const uint8_t byte = Byte();
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        if (isSigned && (byte & 0x40) != 0 && shift + 7 < 64) value |= ~uint64_t{0} << (shift + 7);
        return value;
      }
    }
    Bad = true;
    return 0;
  }
  // A value in one of the tables' encodings, as a number of its own (no
  // base applied); false for one it does not know.
  bool Encoded(uint8_t encoding, uint64_t& value) {
    switch (encoding & 0x0F) {
      case 0x00: value = Fixed(sizeof(void*)); break;
      case 0x01: value = Leb128(false); break;
      case 0x02: value = Fixed(2); break;
      case 0x03: value = Fixed(4); break;
      case 0x04: value = Fixed(8); break;
      case 0x09: value = Leb128(true); break;
      case 0x0A: value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(Fixed(2)))); break;
      case 0x0B: value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Fixed(4)))); break;
      case 0x0C: value = Fixed(8); break;
      default: return false;
    }
    return !Bad;
  }

 private:
  bool Refill() {
    constexpr uintptr_t kPage = 4096;
    Next = Filled = 0;
    if (Bad || At >= End) {
      Bad = true;
      return false;
    }
    // Never across a page: what is readable is readable page by page.
    uintptr_t size = kPage - (At & (kPage - 1));
    if (size > sizeof(Buffer)) size = sizeof(Buffer);
    if (size > End - At) size = End - At;
    if (!CopyReadable(Buffer, reinterpret_cast<const void*>(At), size)) {
      Bad = true;
      return false;
    }
    Filled = size;
    return true;
  }

  uintptr_t At;
  uintptr_t End;
  uint8_t Buffer[64];
  size_t Next = 0;
  size_t Filled = 0;
  bool Bad = false;
};

// Beyond these a table is taken for garbage.
constexpr uintptr_t kMostTable = uintptr_t{1} << 20;
constexpr uint8_t kOmitted = 0xFF;

// Whether GCC's C++ personality finds the place ip (in the function that
// starts at start) in the call-site table of the frame's language data.
// Where it does not, it ends the program (std::terminate), in a throw and in
// a forced unwind alike: a faulting instruction in code built without
// -fnon-call-exceptions, or a call the compiler knew could not throw.
bool CallSiteCovers(uintptr_t lsda, uintptr_t start, uintptr_t ip) {
  if (ip < start || lsda > UINTPTR_MAX - kMostTable) return false;
  const uint64_t offset = ip - start;
  TTableReader table(lsda, lsda + kMostTable);
  uint64_t ignored = 0;
  const uint8_t landingPadsBase = table.Byte();
  if (landingPadsBase != kOmitted && ((landingPadsBase & 0x70) > 0x30 || !table.Encoded(landingPadsBase, ignored)))
    return false;
  if (table.Byte() != kOmitted) table.Leb128(false);
  const uint8_t callSites = table.Byte();
  table.Limit(table.Leb128(false));
  // The entries are offsets from the function's start, no base applied.
  if (table.Failed() || (callSites & 0xF0) != 0) return false;
  while (!table.AtEnd()) {
    uint64_t from = 0, length = 0, landingPad = 0;
    if (!table.Encoded(callSites, from) || !table.Encoded(callSites, length) ||
        !table.Encoded(callSites, landingPad))
      return false;
    table.Leb128(false);
    if (table.Failed() || offset < from) return false;
    if (offset - from < length) return true;
  }
  return false;
}

#if defined(__x86_64__)

// GCC's C++ frames name this handler in the system's unwind data, their
// language data right after it. Linked statically, the program's code and
// the library's share it.
extern "C" char GccCppHandler[] __asm__("__gxx_personality_seh0");

// The language data of a frame of GCC's C++ at ip, or 0.
uintptr_t GccLanguageData(uintptr_t ip) {
  DWORD64 base = 0;
  const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(ip, &base, nullptr);
  if (function == nullptr) return 0;
  RUNTIME_FUNCTION entry{};
  if (!CopyReadable(&entry, function, sizeof(entry))) return 0;
  const uintptr_t info = static_cast<uintptr_t>(base) + entry.UnwindData;
  uint8_t header[4] = {};
  if (!CopyReadable(header, reinterpret_cast<const void*>(info), sizeof(header))) return 0;
  if (((header[0] >> 3) & (UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER)) == 0) return 0;
  // Two bytes per unwind code, their count rounded up to even.
  const uintptr_t handlerAt = info + 4 + 2 * ((header[2] + 1u) & ~1u);
  uint32_t handler = 0;
  if (!CopyReadable(&handler, reinterpret_cast<const void*>(handlerAt), sizeof(handler))) return 0;
  if (static_cast<uintptr_t>(base) + handler != reinterpret_cast<uintptr_t>(GccCppHandler)) return 0;
  return handlerAt + sizeof(handler);
}

#endif

// The place the frame of context stands at, as the C++ personality takes it:
// a return address stands for the call before it. On x86_64 the unwinder's
// walk gives the frame's return address, not its own place: that is the
// place the walk gave for the frame before (returnInto).
uintptr_t FramePlace(_Unwind_Context* context, uintptr_t returnInto) {
#if defined(__x86_64__)
  (void)context;
  return returnInto - 1;
#else
  (void)returnInto;
  int exact = 0;
  const uintptr_t ip = _Unwind_GetIPInfo(context, &exact);
  return exact != 0 ? ip : ip - 1;
#endif
}

// Whether the C++ unwinder passes the frame of context, standing at place,
// without ending the program.
bool FramePassable(_Unwind_Context* context, uintptr_t place) {
#if defined(__x86_64__)
  const uintptr_t lsda = GccLanguageData(place);
#else
  const auto lsda = reinterpret_cast<uintptr_t>(_Unwind_GetLanguageSpecificData(context));
#endif
  return lsda == 0 || CallSiteCovers(lsda, _Unwind_GetRegionStart(context), place);
}

// The frame that stands as if called at the fault: the frames above it are
// the program's.
extern "C" char FaultThrowFrame[] __asm__("RevavaRezFaultThrow");

bool IsFaultThrowFrame(_Unwind_Context* context) {
  return _Unwind_GetRegionStart(context) == reinterpret_cast<uintptr_t>(FaultThrowFrame);
}

struct TWalk {
  uintptr_t Target;
  int Frames;
  bool PastFault;
  bool Reached;
  bool Passable;
  uintptr_t ReturnInto;
};

_Unwind_Reason_Code WalkStep(_Unwind_Context* context, void* parameter) {
  auto* walk = static_cast<TWalk*>(parameter);
  if (_Unwind_GetRegionStart(context) == walk->Target) {
    walk->Reached = true;
    return _URC_END_OF_STACK;
  }
  if (walk->PastFault && !FramePassable(context, FramePlace(context, walk->ReturnInto))) {
    walk->Passable = false;
    return _URC_END_OF_STACK;
  }
  if (IsFaultThrowFrame(context)) walk->PastFault = true;
  walk->ReturnInto = _Unwind_GetIP(context);
  return ++walk->Frames < kMostFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Whether the C++ unwinder gets from here to the guard's catch: every frame
// between has unwind data it can follow, and none has a table that leaves
// out the place it stands at.
bool UnwindReachesGuard() {
  TWalk walk{reinterpret_cast<uintptr_t>(&GuardedEntry), 0, false, false, true, 0};
  _Unwind_Backtrace(WalkStep, &walk);
  return walk.Reached && walk.Passable;
}

#if !defined(__x86_64__)

constexpr _Unwind_Exception_Class kGuardedFaultClass = 0x5252565246415554ULL;

void DeleteNothing(_Unwind_Reason_Code, _Unwind_Exception*) {}

// Called before each frame's own cleanups; past the last frame the unwinder
// can pass (or before one whose table would end the program), the rest is
// left for the guard.
_Unwind_Reason_Code StopAtBoundary(int, _Unwind_Action actions, _Unwind_Exception_Class, _Unwind_Exception*,
                                   _Unwind_Context* context, void* parameter) {
  auto* state = static_cast<TGuardState*>(parameter);
  if ((actions & _UA_END_OF_STACK) != 0 || (state->PastFault && !FramePassable(context, FramePlace(context, 0))))
    AbandonToGuard(state->Frame);
  if (IsFaultThrowFrame(context)) state->PastFault = true;
  return _URC_NO_REASON;
}

#endif

uint32_t ControlWord() {
  uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control;
}
uint32_t Mxcsr() {
  uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}
void RestoreFloatingPoint(uint32_t control, uint32_t mxcsr) {
  const uint16_t word = static_cast<uint16_t>(control);
  __asm__ volatile("fldcw %0\n ldmxcsr %1" : : "m"(word), "m"(mxcsr));
}

std::atomic<bool> AbandonedFrames{false};

struct TCopy {
  void* To;
  const void* From;
  size_t Size;
};

// Byte by byte through volatile reads, which the compiler cannot turn into a
// call of the C library's copy: the fault's dispatch must find its way
// through every frame up to the guard, and this one is sure to have the
// unwind data it takes.
void CopyBytes(void* parameter) {
  const auto* copy = static_cast<const TCopy*>(parameter);
  const volatile uint8_t* from = static_cast<const volatile uint8_t*>(copy->From);
  auto* to = static_cast<uint8_t*>(copy->To);
  for (size_t i = 0; i < copy->Size; ++i) to[i] = from[i];
}

}  // namespace

// Runs on the faulting thread's own stack, as if called at the fault.
extern "C" [[noreturn]] void ThrowGuardedFault(TGuardState* state) __asm__("RevavaRezThrowGuardedFault")
    __attribute__((used));
extern "C" void ThrowGuardedFault(TGuardState* state) {
  if (UnwindReachesGuard()) std::rethrow_exception(*state->Fault);
  state->Abandoned = true;
#if !defined(__x86_64__)
  // The DWARF unwinder cannot pass the system's frames (between a window
  // procedure and the dispatch that called it, for one): the program's
  // frames below the first of them still let go of what they hold, which
  // the rest of the report may need. On x86_64 that unwinding would run
  // through the system's dispatch, which takes a frame without unwind data
  // for a leaf and would go on from a wrong return address: there all the
  // frames up to the guard are left.
  state->Unwinding.exception_class = kGuardedFaultClass;
  state->Unwinding.exception_cleanup = DeleteNothing;
  _Unwind_ForcedUnwind(&state->Unwinding, StopAtBoundary, state);
#endif
  AbandonToGuard(state->Frame);
}

TReadableLengthCheck ReadCheck = ReadableLength;

bool RunFaultGuarded(void (*procedure)(void*), void* argument, uint32_t* code) {
  TGuardedCall call{procedure, argument, false, false};
  TGuardState state;
  const bool faulted = FaultGuardCall(GuardedEntry, &call, &state) != 0;
  if (code != nullptr) *code = faulted ? state.Code : 0;
  return !faulted && !call.Threw;
}

TGuardedEnd RunUnwindingGuarded(void (*procedure)(void*), void* argument, uint32_t* code) {
  TGuardedCall call{procedure, argument, false, false};
  TGuardState state;
  state.Fault = &GuardedFault;
  // Unwinding restores the registers the frames saved, not the floating
  // point modes the faulting code may have left changed.
  const uint32_t control = ControlWord();
  const uint32_t mxcsr = Mxcsr();
  TGuardedEnd end = TGuardedEnd::Returned;
  if (FaultGuardCall(GuardedEntry, &call, &state) != 0) {
    end = TGuardedEnd::Abandoned;
    AbandonedFrames.store(true);
  } else if (call.Unwound || call.Threw) {
    end = TGuardedEnd::Failed;
    RestoreFloatingPoint(control, mxcsr);
  }
  if (code != nullptr) *code = end == TGuardedEnd::Returned || call.Threw ? 0 : state.Code;
  return end;
}

bool FramesAbandoned() { return AbandonedFrames.load(); }

void NoteFramesAbandoned() { AbandonedFrames.store(true); }

bool CopyReadable(void* to, const void* from, size_t size) {
  if (size == 0) return true;
  if (ReadCheck(from, size) < size) return false;
  TCopy copy{to, from, size};
  return RunFaultGuarded(CopyBytes, &copy);
}

}  // namespace RevavaRez
