#include "platform/process_hardening.h"

#include <windows.h>

// Kernel32's, declared here: MinGW-w64's werapi.h does not compile on its
// own, and lacks the flag's value.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace portal {
namespace {

// WER_FAULT_REPORTING_FLAG_NOHEAP.
constexpr DWORD kReportWithoutHeap = 1;

}  // namespace

void keepOutOfCrashDumps() {
  // The one setting for this process alone: nothing a program can do stops
  // another program of the same user from reading its memory, and leaving
  // it out of error reporting altogether is a lasting setting of the
  // user's, for every run of the program.
  WerSetFlags(kReportWithoutHeap);
}

}  // namespace portal
