// GetVersionExW and the toolhelp module snapshot, also through KERNEL32.DLL.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/toolhelp.h"
#include "platform/version.h"

TEST(Version, ReportsSixTwoUnlessSet) {
  OSVERSIONINFOEXW info{};
  // The size field tells the call which of the two structs it was given, as both arrive through
  // the same pointer type.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 2u);
  EXPECT_EQ(info.wServicePackMajor, 0);
  KeshSetOSVersion(5, 1, 3);
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMinorVersion, 1u);
  // The third argument of the setter shows up as the service pack text.
  EXPECT_EQ(std::u16string(plain.szCSDVersion), u"Service Pack 3");
  // The version set above holds for the process, so it is put back before other tests can see it.
  KeshResetOSVersion();
  // 12 is the size of neither struct, so the call must refuse it.
  plain.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&plain));
}

TEST(Toolhelp, ListsTheProgramAndItsLibrariesThroughKernel32) {
  HMODULE kernel = LoadLibraryW(u"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  // The casts have to repeat the exact signatures, since the compiler cannot check a looked-up
  // address.
  auto snapshotOf = reinterpret_cast<HANDLE (*)(DWORD, DWORD)>(GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
  auto first = reinterpret_cast<BOOL (*)(HANDLE, MODULEENTRY32*)>(GetProcAddress(kernel, "Module32First"));
  auto next = reinterpret_cast<BOOL (*)(HANDLE, MODULEENTRY32*)>(GetProcAddress(kernel, "Module32Next"));
  ASSERT_TRUE(snapshotOf && first && next);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
  // Process id 0 stands for the calling process, as the ids checked in the loop show.
  HANDLE snapshot = snapshotOf(TH32CS_SNAPMODULE, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  MODULEENTRY32 entry{};
  // The size has to be filled in before the first call.
  entry.dwSize = sizeof entry;
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry)) {
    EXPECT_EQ(entry.th32ProcessID, GetCurrentProcessId());
    names.push_back(entry.szModule);
  }
  ASSERT_FALSE(names.empty());
  // The program itself comes first. This is the name of the test executable, so renaming that
  // target breaks the check.
  EXPECT_EQ(names[0], "platform_toolhelp_tests");
  bool libc = false;
  // rfind from position 0 tests for a prefix, so a versioned name such as libc.so.6 counts too.
  for (const std::string& n : names) libc |= n.rfind("libc.so", 0) == 0;
  EXPECT_TRUE(libc);
  EXPECT_TRUE(CloseHandle(snapshot));
  EXPECT_TRUE(FreeLibrary(kernel));
  // Another process is refused with INVALID_HANDLE_VALUE, not null.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId() + 1), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Module32First(nullptr, &entry));
}
