// The access-role escapes through the loaded keshpanel.dll's document event:
// CREATEDCPOST with a valid private part sends them to the new device context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/docevent.h"
#include "platform/gdiimage.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"
#include "ui/accessrole/aru.h"

namespace {

TEST(AccessRoleEvent, CreateDcPostSendsTheEscapes) {
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("kesh-jobcode-event-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  setenv("KESH_JOBCODE_DIR", dir.c_str(), 1);
  {
    // The inner block destroys the printer and the panel host before the folder they use is
    // removed.
    kesh_test::FixturePrinter printer("kesh-xps", u"Kesh Access Event");
    printer.Link("DERJC64.DLL", KESH_JOBCODE_STUB).Link("DPSJC64.dll", KESH_CODEC_STUB);
    printer.Dword("DerAuthentication", 1).Dword("DerEncryption", 0);
    PanelHost host;
    ComPtr<IPrintOemUI2> ui = host.NewUi();
    ASSERT_TRUE(ui);
    ASSERT_EQ(host.Publish(ui.get(), printer.Name()), S_OK);
    std::vector<BYTE> devmode = host.Devmode(ui.get(), printer.Name());
    ASSERT_FALSE(devmode.empty());
    DEVMODEW* pointer = reinterpret_cast<DEVMODEW*>(devmode.data());
    HDC dc = CreateDCW(u"WINSPOOL", printer.Name().c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    // 77 differs from DOCUMENTEVENT_SUCCESS, so a call that leaves the result untouched fails the
    // check.
    INT result = 77;
    // The event's input is the address of a DEVMODEW pointer, hence the size of a pointer and not
    // of the devmode.
    ASSERT_EQ(ui->DocumentEvent(host.Printer(printer.Name()), dc, DOCUMENTEVENT_CREATEDCPOST, sizeof pointer, &pointer,
                                0, nullptr, &result),
              S_OK);
    EXPECT_EQ(result, DOCUMENTEVENT_SUCCESS);
    std::vector<int> codes;
    for (const KeshGdiEscape& e : KeshGdiEscapes(dc)) codes.push_back(e.escape);
    // Comparing whole vectors also checks order and count.
    EXPECT_EQ(codes, (std::vector<int>{ESCAPE_AR_AUTHENTICATION, ESCAPE_AR_ENCRYPTION, ESCAPE_AR_LOGIN_NAME,
                                       ESCAPE_AR_JOB_CODE}));
    DeleteDC(dc);
  }
  unsetenv("KESH_JOBCODE_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
