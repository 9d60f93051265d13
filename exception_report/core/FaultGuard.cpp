// The guard is a frame of its own with an exception handler of its own, so
// that handlers inside the guarded procedure see its exceptions first, as
// they would without it; only what none of them takes reaches the guard.
// GCC has no __try, so the frame is written out for each architecture: on
// i686 a registration record linked into the thread's handler chain, on
// x86_64 a function whose unwind data names the handler. The handler makes
// the thread go on at the frame's resume point (the registers that the
// caller relies on come back from the frame itself, not from the frames
// between) and says the exception is dealt with. Nothing between is unwound:
// that would run the procedure's destructors after a fault, and it needs
// the unwinders of whatever code faulted to be sound.
#include "core/FaultGuard.h"

#include <windows.h>

#include "core/VArev.h"

namespace RevavaRez {

// The frame's entry: calls procedure(argument) and answers 0, or 1 when the
// handler made the thread resume instead; code then holds the exception's
// code. Both are labels of the assembly below.
uint32_t FaultGuardCall(void (*procedure)(void*), void* argument, uint32_t* code) __asm__("RevavaRezFaultGuardCall");
extern "C" char FaultGuardResume[] __asm__("RevavaRezFaultGuardResume");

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

void Resume(CONTEXT& context, uint8_t* frame) {
  context.Rsp = reinterpret_cast<DWORD64>(frame);
  context.Rip = reinterpret_cast<DWORD64>(FaultGuardResume);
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

void Resume(CONTEXT& context, uint8_t* frame) {
  // The records of the procedure's own handlers lie below this one: the
  // resume point unlinks them with it.
  context.Esp = reinterpret_cast<DWORD>(frame);
  context.Ebp = reinterpret_cast<DWORD>(frame + kRecordBelowFrame);
  context.Eip = reinterpret_cast<DWORD>(FaultGuardResume);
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
  if (uint32_t* code = *reinterpret_cast<uint32_t**>(base + kCodeSlot)) *code = record->ExceptionCode;
  Resume(*context, base);
  // The thread goes on at the resume point, not at the fault: a raise made
  // as non-continuable is no obstacle to that.
  record->ExceptionFlags &= ~static_cast<DWORD>(EXCEPTION_NONCONTINUABLE);
  return ExceptionContinueExecution;
}

struct TGuardedCall {
  void (*Procedure)(void*);
  void* Argument;
  bool Threw;
};

// No C++ exception may pass the frame: on i686 its unwinder could not pass
// the assembly, on x86_64 it would leave through the frame's caller.
void GuardedEntry(void* parameter) {
  auto* call = static_cast<TGuardedCall*>(parameter);
  try {
    call->Procedure(call->Argument);
  } catch (...) {
    call->Threw = true;
  }
}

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

TReadableLengthCheck ReadCheck = ReadableLength;

bool RunFaultGuarded(void (*procedure)(void*), void* argument, uint32_t* code) {
  TGuardedCall call{procedure, argument, false};
  uint32_t systemCode = 0;
  const bool faulted = FaultGuardCall(GuardedEntry, &call, &systemCode) != 0;
  if (code != nullptr) *code = faulted ? systemCode : 0;
  return !faulted && !call.Threw;
}

bool CopyReadable(void* to, const void* from, size_t size) {
  if (size == 0) return true;
  if (ReadCheck(from, size) < size) return false;
  TCopy copy{to, from, size};
  return RunFaultGuarded(CopyBytes, &copy);
}

}  // namespace RevavaRez
