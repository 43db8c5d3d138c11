// Display names of public DEVMODE items from the plug-in's string resources.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "driver/dal_ui.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/driver/dal_fixture.h"

namespace {

// Holds the string DLL loaded for one test. A failed load leaves module null, which the destructor
// skips, so a test must check it before use. Declare it ahead of the fixture that borrows the
// handle: locals are destroyed in reverse order, so the library outlives the fixture.
struct Strings {
  HMODULE module = LoadLibraryW(KeshWideFromUtf8(KESH_DRIVER_TEST_LIBS "/DriverStrings.dll").c_str());
  ~Strings() {
    if (module) FreeLibrary(module);
  }
};

// The size is in bytes, so 400 covers exactly the 200 WCHARs here and a caller must not pass more.
// The zeroed buffer makes the result an empty string if the call writes nothing. A wrong HRESULT
// is recorded without stopping the test.
std::u16string Name(DalContext* context, DWORD id, const char* option, DWORD size, HRESULT expected) {
  WCHAR buffer[200] = {};
  DWORD needed = 0;
  EXPECT_EQ(dalDevmodeGetDisplayName(context, id, option, buffer, size, &needed), expected)
      << id << " " << (option ? option : "(item)");
  return buffer;
}

}  // namespace

TEST(DalDisplayNames, FromTheResourceLibrary) {
  Strings strings;
  ASSERT_NE(strings.module, nullptr);
  DalFixture f;
  f.session.module = strings.module;
  EXPECT_EQ(Name(&f.context, 25, nullptr, 400, S_OK), u"TrueType Font");
  EXPECT_EQ(Name(&f.context, 25, "3", 400, S_OK), u"Substitute with Device Font");
  EXPECT_EQ(Name(&f.context, 29, "4", 400, S_OK), u"ICM Handled by Printer using printer calibration");
  EXPECT_EQ(Name(&f.context, 30, "1", 400, S_OK), u"Graphics");
  // An option without a string of its own keeps its keyword; an item without one its field name.
  EXPECT_EQ(Name(&f.context, 25, "9", 400, S_OK), u"dmTTOption");
  EXPECT_EQ(Name(&f.context, 13, nullptr, 400, S_OK), u"dmOrientation");
  // Small buffers.
  Name(&f.context, 25, "3", 8, S_FALSE);
  // Eight bytes hold four WCHARs, too few for either name; an item reports this as E_NOTIMPL, an
  // option as S_FALSE.
  Name(&f.context, 25, nullptr, 8, E_NOTIMPL);
  WCHAR buffer[4];
  DWORD needed = 0;
  EXPECT_EQ(dalDevmodeGetDisplayName(&f.context, 25, nullptr, buffer, sizeof buffer, &needed), E_NOTIMPL);
  // The needed size is in bytes and counts the terminator: "TrueType Font" has 13 characters, so
  // (13 + 1) * 2 = 28.
  EXPECT_EQ(needed, (DWORD)(13 + 1) * 2);
}

TEST(DalDisplayNames, WithoutModule) {
  DalFixture f;
  EXPECT_EQ(Name(&f.context, 25, nullptr, 400, S_OK), u"dmTTOption");
  // With no module, an option also yields the field name of its item, not its own keyword "3".
  EXPECT_EQ(Name(&f.context, 25, "3", 400, S_OK), u"dmTTOption");
  f.context.session = nullptr;
  EXPECT_EQ(Name(&f.context, 29, nullptr, 400, S_OK), u"dmICMMethod");
}

// The host check sees the program's own file name.
TEST(DalModule, HostCheckByProgramName) {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/kesh-wow-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"SPLWOW64.EXE", "1"}, {"splwow64.exe", "1"}, {"SplWow64.Exe", "1"}, {"splwow6.exe", "0"},
               {"probe", "0"}};
  for (const Case& c : cases) {
    std::string copy = std::string(dir) + "/" + c.name;
    // The probe is copied under each name and started only if the copy succeeds; stderr is dropped
    // so that just its stdout is compared.
    std::string command = std::string("cp '") + KESH_WOW_PROBE + "' '" + copy + "' && '" + copy + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[16] = {};
    size_t n = fread(out, 1, sizeof out - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(out, n), std::string(c.expected) + "\n") << c.name;
    // The copy has to go before the final rmdir, which removes only an empty directory.
    unlink(copy.c_str());
  }
  rmdir(dir);
}
