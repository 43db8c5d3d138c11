// A whole KMWS job written with the PJL writer and the record writers, read
// back by the independent decoder as a listing.
#include <gtest/gtest.h>

#include "filters/output/dal_render.h"
#include "filters/output/jcr.h"
#include "filters/output/kmws.h"
#include "tests/filters/output/fake_store.h"
#include "tests/tools/kmws/kmws_test_util.h"
#include "tests/filters/output/recording_stream.h"

using namespace kmwstest;

namespace {

// PJL commands and raster records go to one stream in the order a printer would receive them. The
// decoded listing is then compared as a whole, so a missing, extra or misplaced line fails the
// test.
TEST(KmwsJob, DecoderListsEveryPieceInOrder) {
  FakeStore store;
  // The quotes and the carriage return are there to be dropped: the listing expects JOBNAME = "Job
  // one", since a quote inside the value would end the PJL string early.
  store.Text(132, "Job \"one\"\r");
  // Together with the text of item 44, this value makes jcrWriteJobTypeCommands emit SECUREJOB and
  // the JOBPASSWORD line.
  store.Id(38, 13);
  store.Text(44, "4242");
  DALHANDLE h = nullptr;
  ASSERT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &h), S_OK);
  RecordingStream s;
  const JcrPrintInfo info{1, 2, 0, 100, 0};
  // One call accounts for three listing lines: the UEL, @PJL JOB and the job name taken from the
  // store.
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_JOB, 1, nullptr), S_OK);
  EXPECT_EQ(jcrWritePrintInfo(&s, &info), S_OK);
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_DUPLEX, 2, nullptr), S_OK);
  EXPECT_EQ(jcrWriteJobTypeCommands(h, &s), S_OK);
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_ENTER_LANGUAGE, 2, nullptr), S_OK);
  EXPECT_TRUE(SendDocumentStartCmd(&s));
  // A UEL leaves KMWS, so the language has to be entered again before the page records, and once
  // more before the end-of-data record.
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_UEL, 0, nullptr), S_OK);
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_ENTER_LANGUAGE, 2, nullptr), S_OK);
  const KmwsPageHeaderInput page{16, 4, 600, 600, 1, 0, 1};
  EXPECT_TRUE(SendPageHeaderCmd(&s, &page));
  EXPECT_TRUE(SendPrintDensityCmd(&s));
  EXPECT_TRUE(SendBandGroupStartCmd(&s, 0));
  std::vector<BYTE> band(16 * 3 * 4, 0x80);
  OutPageRecord rec{};
  // Two line pairs of eight flat grey blocks: a 21-bit first block and seven
  // 7-bit repeats each, three words a pair, after the mode byte: 25 bytes.
  EXPECT_TRUE(SendStretchBltCmd(&s, &rec, KMWS_RASTER_RGB24, 16, 4, 48, 16, 4, band.data(), TRUE));
  EXPECT_TRUE(SendBandGroupEndCmd(&s, 0));
  EXPECT_TRUE(SendPageEndCmd(&s));
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_UEL, 0, nullptr), S_OK);
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_ENTER_LANGUAGE, 2, nullptr), S_OK);
  EXPECT_TRUE(SendEndOfDataCmd(&s));
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_EOJ, 0, nullptr), S_OK);
  EXPECT_EQ(jcrWriteCommand(h, &s, JCR_EMULATION, 3, nullptr), S_OK);
  EXPECT_EQ(dalDestroyRenderHandle(h), S_OK);

  TempFile f("job");
  f.Write(s.All());
  std::string listing;
  // No --fragment here, because this job has its end-of-job lines.
  ASSERT_EQ(RunDecoder("listing " + f.path(), listing), 0) << listing;
  const std::string expected =
      "UEL\n"
      "PJL @PJL JOB\n"
      "PJL @PJL SET JOBNAME = \"Job one\"\n"
      "PJL @PJL SET PRINTINFO = \"DUPLEX_NUP=00010200/SCALING=3/OTHER=00000000\"\n"
      "PJL @PJL SET DUPLEX = ON\n"
      "PJL @PJL SET BINDING = LEFT\n"
      "PJL @PJL SECUREJOB\n"
      "PJL @PJL SET JOBPASSWORD = 4242\n"
      "PJL @PJL ENTER LANGUAGE = KMWS\n"
      "DOCSTART\n"
      "UEL\n"
      "PJL @PJL ENTER LANGUAGE = KMWS\n"
      "PAGE 1 width=16 height=4 color=1 depth=1/24 xres=600 yres=600 density=1\n"
      "DENSITY\n"
      "GROUP 0\n"
      "STRETCHBLT flags=0x67 bits=24 form=band src=16x4 dst=0,0 16x4 palette=0 length=25\n"
      "ENDGROUP 0\n"
      "PAGEEND\n"
      "UEL\n"
      "PJL @PJL ENTER LANGUAGE = KMWS\n"
      "ENDDATA\n"
      "UEL\n"
      "PJL @PJL EOJ\n"
      "EMULATION !0,1,2@P3\n";
  EXPECT_EQ(listing, expected);
}

// Language value 4 enters KMWR, where the job above used 2 for KMWS. This command needs no render
// handle, so null is passed.
TEST(KmwsJob, KmwrBlocksAreListed) {
  RecordingStream s;
  EXPECT_EQ(jcrWriteCommand(nullptr, &s, JCR_ENTER_LANGUAGE, 4, nullptr), S_OK);
  EXPECT_TRUE(SendKmwrDocumentStartCmd(&s, 3, 1, 77, FALSE));
  // Block numbers start from the zeroed set, which is why the listing begins at BLOCK 0.
  ScanOutBlocks set{};
  const BYTE data[3] = {1, 2, 3};
  ASSERT_EQ(AddDataBlock(&set, data, 3), 1);
  // Same buffer with length 2: only 01 02 may appear in BLOCK 1, which shows that the length
  // argument bounds the data.
  ASSERT_EQ(AddDataBlock(&set, data, 2), 1);
  EXPECT_TRUE(SendDataBlocks(&s, &set));
  EXPECT_TRUE(SendKmwrPageEndCmd(&s, 1));
  EXPECT_TRUE(SendEndOfDataCmd(&s));
  TempFile f("kmwr");
  f.Write(s.All());
  std::string listing;
  ASSERT_EQ(RunDecoder("listing " + f.path() + " --fragment", listing), 0) << listing;
  EXPECT_EQ(listing,
            "PJL @PJL ENTER LANGUAGE = KMWR\n"
            "KMWR DOCSTART version=3 revision=1 machine=77 duplex=0\n"
            "BLOCK 0 length=3 data=010203\n"
            "BLOCK 1 length=2 data=0102\n"
            "KMWR PAGEEND sheet=1\n"
            "ENDDATA\n");
}

}  // namespace
