// WaitOnAddress where the system has it (Windows 8 and later, in kernelbase.dll), found once at run time, so
// that kasamon.exe also starts on Windows 7, where the word table (word_table.h) stands in. Every wait and
// every wake of the process goes one of the two ways, never both.
#include "platform/word_wait.h"

#include <windows.h>

#include "platform/win32/word_table.h"

namespace {

using WaitOnAddressCall = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressCall = void(WINAPI*)(void*);

// The system's calls, all three or none; written once under `found`, read after it.
struct AddressCalls {
  WaitOnAddressCall wait;
  WakeByAddressCall wake_one;
  WakeByAddressCall wake_all;
};
INIT_ONCE found = INIT_ONCE_STATIC_INIT;
AddressCalls address_calls{};

// kernelbase.dll is in every process from Windows 7 on; nothing is loaded to look.
BOOL CALLBACK find_address_calls(PINIT_ONCE, PVOID, PVOID*) {
  const HMODULE base = GetModuleHandleW(L"kernelbase.dll");
  if (base == nullptr) return TRUE;
  const AddressCalls calls = {
      reinterpret_cast<WaitOnAddressCall>(reinterpret_cast<void*>(GetProcAddress(base, "WaitOnAddress"))),
      reinterpret_cast<WakeByAddressCall>(reinterpret_cast<void*>(GetProcAddress(base, "WakeByAddressSingle"))),
      reinterpret_cast<WakeByAddressCall>(reinterpret_cast<void*>(GetProcAddress(base, "WakeByAddressAll")))};
  if (calls.wait != nullptr && calls.wake_one != nullptr && calls.wake_all != nullptr) address_calls = calls;
  return TRUE;
}

const AddressCalls& calls() {
  InitOnceExecuteOnce(&found, find_address_calls, nullptr, nullptr);
  return address_calls;
}

}  // namespace

void word_wait_address(const void* address, uint32_t value, int32_t timeout_ms) {
  const AddressCalls& system = calls();
  if (system.wait == nullptr) {
    word_table_wait(address, value, timeout_ms);
    return;
  }
  system.wait(const_cast<void*>(address), &value, sizeof value,
              timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
}

void word_wake_address(const void* address, bool all) {
  const AddressCalls& system = calls();
  if (system.wait == nullptr) {
    word_table_wake(address);
  } else if (all) {
    system.wake_all(const_cast<void*>(address));
  } else {
    system.wake_one(const_cast<void*>(address));
  }
}
