// Shared helpers of the ICC engine tests: a memory context per test, profile
// fixtures from the Debian packages, a LittleCMS-based profile generator and
// byte-level patching of profiles.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ccm/csicc.h"
#include "core/pm/pm.h"
#include "platform/heap.h"
#include "tests/needs.h"

using Bytes = std::vector<uint8_t>;

// A memory context over a private heap, and the job record that owns it.
struct CcmEnv {
  HANDLE heap;
  PMContext ctx;
  PDIState state;
  CcmEnv();
  ~CcmEnv();
  size_t BlocksInUse() const;
};

// One build of a profile held in memory; releases the delivered table.
struct Built {
  CcmEnv* env = nullptr;
  int rc = 0;
  CSSpace** table = nullptr;
  Built(CcmEnv& e, Bytes& data);
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  ~Built();
  CSSpace* Slot(int i) const { return table ? table[i] : nullptr; }
  // Distinct records among slots [first, first + 4).
  int Distinct(int first) const;
};

// Profiles a Debian package installs (from its file list); empty when the
// package is missing.
std::vector<std::string> PackageProfiles(const char* package);
// In a test body: skips the test (fails it under KESH_REQUIRE_TOOLS=1) when the
// profile package gave no files.
#define KESH_NEED_PROFILES(files, package) \
  KESH_NEED_TOOL(!(files).empty(), std::string("ICC profile package ") + (package) + " (no profiles listed by dpkg)")
Bytes ReadFile(const std::string& path);

// Big-endian access and the tag directory of profile bytes.
uint32_t GetBE32(const Bytes& b, size_t off);
void PutBE32(Bytes& b, size_t off, uint32_t v);
struct TagRef {
  uint32_t sig, offset, size;
};
std::vector<TagRef> TagDirectory(const Bytes& b);
const TagRef* FindTag(const std::vector<TagRef>& tags, uint32_t sig);

// The engine's Lab PCS (L / 100, (a + 128) / 255, (b + 128) / 255) as CIE Lab,
// and back.
cmsCIELab LabFromPCS(const float* v);
void PCSFromLab(const cmsCIELab& lab, float* v);
// Whether the profile's tag is a lut16 table with a Lab PCS, whose values are
// in the legacy 16-bit Lab encoding (0xFF00 is L* 100).
bool HoldsLegacyLab(const Bytes& profile, uint32_t tagSig);
// The Lab colour a table's 16-bit code stands for, in the legacy encoding or
// in the full-scale one, as LittleCMS decodes them.
cmsCIELab LabFromTableCode(const cmsUInt16Number code[3], bool legacy);

// What a forward record gives, as CIE Lab (an XYZ PCS read against D50).
cmsCIELab LabFromForward(const float* out, bool xyzPcs);

// ---- generator (LittleCMS) ----
Bytes SaveProfile(cmsHPROFILE p);
// An empty version 2.1 profile of the class and data space with a Lab PCS,
// a text description and copyright, and a D50 media white.
cmsHPROFILE NewLabProfile(cmsProfileClassSignature cls, cmsColorSpaceSignature space, const char* text);
// Matrix/TRC RGB profile: gammas per channel (1.0 = identity curve), media white.
Bytes GenMatrixTRC(cmsProfileClassSignature cls, double version, const double gamma[3], const cmsCIExyY& white,
                   bool addA2B0, bool addB2A0);
// GRAY profile with a gamma kTRC.
Bytes GenGray(cmsProfileClassSignature cls, cmsColorSpaceSignature pcs, double gamma);
// CMYK printer profile (Lab PCS) with A2B0-2, B2A0-2, gamt from an analytic
// model; mft2 (or mft1 with the 8-bit flag) as version 2, mAB/mBA as version 4.
Bytes GenPrinterCMYK(int grid, bool eightBit, bool linkA2B1, double version = 2.1);
// Version 4 RGB printer profile (Lab PCS) whose mAB/mBA have no CLUT but a
// matrix with offsets.
Bytes GenPrinterV4Matrix();
// Scanner (or other class) LUT profile for any 3- or 4-channel space, A2B0 only
// (and B2A0 when asked).
Bytes GenLutProfile(cmsProfileClassSignature cls, cmsColorSpaceSignature space, bool withB2A, double version = 2.1);
// The analytic CMYK model (device 0..1 to Lab).
void ModelCMYKToLab(const double cmyk[4], cmsCIELab* lab);

// A profile of `count` tags (all pointing at one small blob), written by hand.
Bytes GenTagCount(uint32_t count);

// The profile rebuilt with one more tag (appended to the directory and data).
Bytes WithExtraTag(const Bytes& profile, uint32_t sig, const Bytes& blob);

// A profile read for one transform kind and intent: template chosen, intent
// tags loaded and parsed. Releases everything on destruction.
struct Parsed {
  CcmEnv* env;
  RMProfileSource src;
  CSICCHeader header{};
  CSICCTagEntry* entries = nullptr;
  uint32_t count = 0;
  CSICCTemplate* tmpl = nullptr;
  int rc = 0;
  Parsed(CcmEnv& e, Bytes& data, int32_t kind, int intent);
  ~Parsed();
};
