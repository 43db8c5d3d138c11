// The PJL writer.
#include "filters/output/jcr.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/output/dal_render.h"
#include "driver/utl.h"
#include "platform/sync.h"

namespace {

// Turns numeric command codes and print settings into PJL text and writes it to a print stream.
// jcrWriteCommand is the centre: it takes a code with a value, picks a word from a table or reads
// a user text from the settings, and sends the finished line through small write helpers. User
// texts pass through ReadUserText, which filters them before they are placed between quotes.
// jcrWriteJobTypeCommands builds the command sequence for a job type out of jcrWriteCommand calls,
// while jcrWritePrintInfo packs layout facts into one line by itself. No state is kept between
// calls, so the order of the lines is the order in which callers ask for them.
constexpr const char* kModule = "jcr_main";
constexpr char kUel[] = "\x1b%-12345X";
// sizeof works here because kUel is an array; as a pointer it would give the pointer's size. The
// terminator is left out, which gives 9 bytes to compare and skip in jcrFilterUserString.
constexpr size_t kUelLength = sizeof kUel - 1;

// Settings items the writer reads itself.
enum : DWORD {
  // The items are read by different calls: 34 as a long, 36 as an on/off switch, 38 as an option,
  // and the others as strings. A new item needs the call that fits its kind.
  kItemJobFlags = 34,
  kItemFlagSwitch = 36,
  kItemJobType = 38,
  kItemUserId = 40,
  kItemUserCode = 41,
  kItemUserName = 42,
  kItemJobId = 43,
  kItemPassword = 44,
  kItemFlagPath = 45,
  kItemDocumentName = 132,
};

// Values of the job type item. jcrWriteJobTypeCommands has a command sequence for 12 to 17; 11,
// like the 0 that JobType returns on failure, produces no lines.
enum : WORD {
  kJobNormal = 11,
  kJobSample = 12,
  kJobLocked = 13,
  kJobHold = 14,
  kJobStored = 15,
  kJobStoreAndPrint = 16,
  kJobDocumentServer = 17,
};

bool Write(IPrintWriteStream* stream, const std::string& text) { return KmwsWrite(stream, text.data(), text.size()); }

HRESULT Result(bool ok) { return ok ? S_OK : E_FAIL; }

// Cuts UTF-8 text to at most max bytes without splitting a character.
void CutAtCharacter(std::string& text, size_t max) {
  if (text.size() <= max) return;
  // The byte tested is the first one to be dropped. If it is a continuation byte, the cut would
  // fall inside a character, so n moves back to that character's lead byte. With "abc" plus a
  // two-byte character and max 4, text[4] is a continuation byte and text[3] the lead, so 3 bytes
  // remain.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// A user text for a line of a bufferSize-byte field: read into a zeroed
// buffer with one byte kept for the terminator; a longer text is fetched
// whole and cut at a character boundary. Always filtered. Empty when absent.
std::string ReadUserText(DALHANDLE settings, DWORD id, size_t bufferSize) {
  std::vector<char> buffer(bufferSize, 0);
  DWORD needed = 0;
  HRESULT hr = dalGetStringItem(settings, id, buffer.data(), static_cast<DWORD>(bufferSize - 1), &needed);
  std::string text;
  // strnlen stops at the first zero byte, so padding from the zeroed buffer never becomes part of
  // the text.
  if (hr == S_OK) {
    text.assign(buffer.data(), strnlen(buffer.data(), bufferSize - 1));
  } else if (hr == S_FALSE && needed >= bufferSize && needed < (1u << 20)) {
    // Reached when the item reports that the text did not fit. The size limit of 1 MiB keeps a
    // wrong length from causing a huge allocation; a text at or above it comes back empty.
    std::vector<char> whole(static_cast<size_t>(needed) + 1, 0);
    if (dalGetStringItem(settings, id, whole.data(), needed, &needed) == S_OK)
      text.assign(whole.data(), strnlen(whole.data(), whole.size() - 1));
  }
  // The added terminator lies inside the length given to the filter, so the filter does not give
  // up the last character to make room for one.
  text.push_back('\0');
  jcrFilterUserString(text.data(), text.size());
  text.resize(std::strlen(text.c_str()));
  // The cut comes after filtering so that removed characters do not use up the field. A field of 9
  // therefore holds up to 8 bytes of text that will really be printed.
  CutAtCharacter(text, bufferSize - 1);
  return text;
}

WORD JobType(DALHANDLE settings) {
  WORD type = 0;
  // A failed read gives 0, which matches no job type, so callers treat it as a job without special
  // handling.
  if (dalGetOptionItem(settings, kItemJobType, &type) != S_OK) return 0;
  return type;
}

// "%d.%1d": the integer part as an unsigned 16-bit value, tenths truncated.
std::string OneDecimal(double v) {
  // The negated test also catches NaN, for which every comparison is false. The upper bound keeps
  // the conversion to DWORD below within range.
  if (!(v >= 0) || v > 4294967295.0) v = 0;
  // The small addend keeps a value that floating point holds just under a tenth from losing that
  // tenth: 2.29999999999 gives 23 and prints 2.3. Real fractions are still cut, not rounded: 12.78
  // gives 127 and prints 12.7.
  const uint64_t tenths = static_cast<uint64_t>(std::floor(v * 10 + 1e-7));
  const unsigned whole = static_cast<WORD>(static_cast<DWORD>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%1u", whole, static_cast<unsigned>(tenths % 10));
  return buf;
}

std::string Set(const char* name, const char* value) { return std::string("@PJL SET ") + name + " = " + value + "\n"; }

// A word chosen by value from a list starting at `first`; null when out of range.
template <size_t N>
const char* Pick(const char* const (&words)[N], int value, int first) {
  // The table's order is its numbering, so entries must not be moved or inserted in the middle.
  // With first 40, value 41 gives index 1; values below first give a negative index and are
  // refused.
  const int i = value - first;
  return i >= 0 && i < static_cast<int>(N) ? words[i] : nullptr;
}

// Indexed by media type value starting at 1, so 1 is COLOR, 5 is PLAIN and 47 is AUTO. The
// assertion below catches a lost or extra entry but not two swapped ones.
constexpr const char* kMediaTypes[] = {
    "COLOR",       "GLOSSY",       "LABELS",     "LETTERHEAD",   "PLAIN",
    "RECYCLED",    "SPECIAL",      "SPECIAL2",   "SPECIAL3",     "THICK",
    "TRANSPARENCY", "PLAINDUPLEXBACKSIDE", "THICKDUPLEXBACKSIDE", "THICKDUPLEXBACKSIDE2", "THICK2",
    "THICK3",      "THIN",         "TABSTOCK",   "USERCOLOR1",   "USERCOLOR2",
    "TRANSLUCENT", "PLAINORRECYCLED", "JPOST",   "JPOSTDUPLEXBACKSIDE", "PREPRINTED",
    "PREPUNCHED",  "BOND",         "CARDSTOCK",  "FILM",         "USED",
    "YELLOW",      "GREEN",        "BLUE",       "PURPLE",       "IVORY",
    "ORANGE",      "PINK",         "RED",        "GRAY",         "HGPLAIN",
    "MIDDLETHICK", "ENVELOPE",     "COATED",     "GLOSSYFILM",   "INKJETJPOST",
    "PLAIN2",      "AUTO",         "SPECIAL4",   "SPECIAL5",     "SPECIAL6"};
static_assert(std::size(kMediaTypes) == 50);

// The bins are numbered in four separate ranges: 1 to 10, 20 to 24, 30 to 32 and 40 to 43. A value
// in a gap, such as 15, passes through all the lookups and yields null, which WriteSet turns into
// E_FAIL.
const char* OutputBin(int value) {
  static const char* const optional[] = {"OPTIONALOUTPUTBIN1", "OPTIONALOUTPUTBIN2", "OPTIONALOUTPUTBIN3",
                                         "OPTIONALOUTPUTBIN4", "OPTIONALOUTPUTBIN5", "OPTIONALOUTPUTBIN6",
                                         "OPTIONALOUTPUTBIN7", "OPTIONALOUTPUTBIN8", "OPTIONALOUTPUTBIN9",
                                         "OPTIONALOUTPUTBIN10"};
  static const char* const upper[] = {"UPPER", "INNER", "LOWER", "LOWER2", "LOWER3"};
  static const char* const finisher[] = {"FINISHERPROOF", "FINISHERSHIFT", "FINISHERBOOKLET"};
  static const char* const stacker[] = {"STACKERPROOF", "STACKER", "STACKER2", "FOLDPROOF"};
  if (const char* w = Pick(optional, value, 1)) return w;
  if (const char* w = Pick(upper, value, 20)) return w;
  if (const char* w = Pick(finisher, value, 30)) return w;
  return Pick(stacker, value, 40);
}

// Unlike the other lookups this one never returns null: an unknown value such as 8 becomes ALL, so
// a tray command fails only when the stream write fails.
const char* Tray(int value) {
  static const char* const trays[] = {"TRAY1", "TRAY2", "TRAY3", "TRAY4", "TRAY5", "TRAY6", "TRAY7"};
  if (const char* w = Pick(trays, value, 1)) return w;
  if (value == 15) return "LCT";
  if (value == 20) return "BYPASS";
  return "ALL";
}

// The numbering differs from Tray: here 1 is BYPASS, 2 is TRAY1, and TRAY5 is 8 because LCT and
// INSERTER come before it. A value meant for one function must not be passed to the other.
const char* SlipSheetTray(int value) {
  static const char* const trays[] = {"BYPASS", "TRAY1", "TRAY2", "TRAY3",    "TRAY4",    "LCT",
                                      "INSERTER", "TRAY5", "TRAY6", "TRAY7", "INSERTER2"};
  return Pick(trays, value, 1);
}

// A switch rather than a table because the values have a gap: 5 to 7 have no word and lead to
// E_FAIL in WriteTight.
const char* Punch(int value) {
  switch (value) {
    case 1: return "OFF";
    case 2: return "TOPPORT";
    case 3: return "LEFTPORT";
    case 4: return "RIGHTPORT";
    case 8: return "LEFTTOP";
    default: return nullptr;
  }
}

// A line "@PJL SET NAME=WORD" (these finishing lines have no spaces).
HRESULT WriteTight(IPrintWriteStream* stream, const char* name, const char* word) {
  // Null is how the lookups report a value without a word. Nothing is written then, so the stream
  // holds no half-built line.
  if (!word) return E_FAIL;
  return Result(Write(stream, std::string("@PJL SET ") + name + "=" + word + "\n"));
}

HRESULT WriteSet(IPrintWriteStream* stream, const char* name, const char* word) {
  if (!word) return E_FAIL;
  return Result(Write(stream, Set(name, word)));
}

// The value is inserted without escaping. Callers pass text from ReadUserText, whose filter has
// removed quotes and line breaks that would end the string or the line early.
std::string Quoted(const char* name, const std::string& value) {
  return std::string("@PJL SET ") + name + " = \"" + value + "\"\n";
}

}  // namespace

// The order matters to JCR_EMULATION, which uses index 0 for value 20 and indexes 1 to 8 for
// values 22 to 29.
const char* const kJcrEmulationCodes[9] = {"NON", "EMA", "EMB", "EMC", "EMD", "EME", "EMF", "PS3", "EMH"};

// Compacts the text in place: out never passes i, so no unread byte is overwritten. The caller's
// buffer must be writable over the whole length. Tabs stay, while other characters below 32 and
// double quotes go.
void jcrFilterUserString(char* text, size_t length) {
  if (!text || length == 0) return;
  size_t n = strnlen(text, length);
  // Moving back over continuation bytes drops the whole last character instead of leaving part of
  // it. A field of length 1 without a terminator ends up empty.
  if (n == length) {
    // No terminator within the field: the last character makes room for one.
    n = length - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    // The sequence is skipped as a unit. Otherwise only its escape byte would be dropped by the
    // test below, and the printable rest would stay in the text. No escape byte survives, so
    // joining the remaining pieces cannot form the sequence again.
    if (n - i >= kUelLength && std::memcmp(text + i, kUel, kUelLength) == 0) {
      i += kUelLength;
      continue;
    }
    // The unsigned conversion matters: as signed values, UTF-8 bytes from 0x80 up would be below
    // 32 and be removed as control characters.
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if ((c < 32 && c != 9) || c == '"') continue;
    text[out++] = static_cast<char>(c);
  }
  text[out] = '\0';
}

bool jcrFormatAlloc(IPrintWriteStream* stream, const char* format, ...) {
  std::vector<char> buffer;
  for (size_t size = 256;; size += 256) {
    buffer.assign(size, 0);
    va_list args;
    // The argument list is used up by vsnprintf, so it has to be started afresh in each round.
    va_start(args, format);
    const int n = std::vsnprintf(buffer.data(), size, format, args);
    va_end(args);
    if (n < 0) return false;
    // vsnprintf returns the full length without the terminator, so n equal to size means the last
    // character was cut. A 256-character result fails at size 256 and succeeds at 512. The
    // terminator is not sent to the stream.
    if (static_cast<size_t>(n) < size) return KmwsWrite(stream, buffer.data(), static_cast<size_t>(n));
  }
}

// The meaning of value and the type behind extra depend on the code: extra is an int for
// QTY_JOBOFFSET and PAGEORIGIN, a double for MARGIN and the custom sizes, and a zero-terminated
// string for PAPER. A wrong pointer type cannot be detected here. A value without a matching word
// gives E_FAIL before anything is written.
HRESULT jcrWriteCommand(DALHANDLE settings, IPrintWriteStream* stream, int code, int value, const void* extra) {
  if (!stream) return E_FAIL;
  const std::string uel(kUel);
  switch (code) {
    case JCR_AUTOTRAYCHANGE: return WriteSet(stream, "AUTOTRAYCHANGE", value == 1 ? "ON" : "OFF");
    case JCR_JOB: {
      if (!Write(stream, uel + "@PJL JOB\n")) return E_FAIL;
      if (value != 1) return S_OK;
      return Result(Write(stream, Quoted("JOBNAME", ReadUserText(settings, kItemDocumentName, 81))));
    }
    case JCR_EOJ:
      // Only the form with a name ends with a second exit sequence; the plain form stops after its
      // line.
      if (value == 1)
        return Result(Write(stream, uel + "@PJL EOJ NAME = \"" + ReadUserText(settings, kItemDocumentName, 81) +
                                        "\"\n" + uel));
      return Result(Write(stream, uel + "@PJL EOJ\n"));
    case JCR_ORIENTATION: return WriteSet(stream, "ORIENTATION", value == 2 ? "PORTRAIT" : "LANDSCAPE");
    case JCR_APLPAGELAYOUT: return WriteSet(stream, "APLPAGELAYOUT", value == 2 ? "PORTRAIT" : "LANDSCAPE");
    case JCR_QTY_JOBOFFSET: {
      // Copies and offset apply to sample jobs alone; other types get QTY 1 and OFF whatever the
      // caller passes. A sample job with value 2 and extra pointing to 3 writes QTY = 3 and SHIFT.
      const bool sample = JobType(settings) == kJobSample;
      const int copies = sample && extra ? *static_cast<const int*>(extra) : 1;
      const char* offset = sample && value == 1 ? "ROTATE" : sample && value == 2 ? "SHIFT" : "OFF";
      return Result(jcrFormatAlloc(stream, "@PJL SET QTY = %d\n@PJL SET JOBOFFSET = %s\n", copies, offset));
    }
    case JCR_PROOFJOB: return Result(Write(stream, "@PJL PROOFJOB\n"));
    case JCR_SECUREJOB: return Result(Write(stream, "@PJL SECUREJOB\n"));
    case JCR_SAVEMODE: return WriteSet(stream, "SAVEMODE", "ON");
    case JCR_JOBPASSWORD: {
      // Never traced: the password goes only to its line.
      const std::string password = ReadUserText(settings, kItemPassword, 9);
      // The length in bytes chooses the command: 5 to 8 use the quoted JOBPASSWORD2, shorter ones
      // the unquoted JOBPASSWORD. The field size of 9 already limits the text to 8 bytes.
      if (password.size() >= 5 && password.size() <= 8) return Result(Write(stream, Quoted("JOBPASSWORD2", password)));
      return Result(Write(stream, Set("JOBPASSWORD", password.c_str())));
    }
    case JCR_USERID: return Result(Write(stream, Quoted("USERID", ReadUserText(settings, kItemUserId, 9))));
    case JCR_OWNERID: return Result(Write(stream, Quoted("OWNERID", ReadUserText(settings, kItemUserName, 17))));
    case JCR_USERCODE: {
      const std::string text = ReadUserText(settings, kItemUserCode, 9);
      // An empty user code is refused, as is an empty job ID below, whereas USERID and OWNERID are
      // written even with an empty string.
      return text.empty() ? E_FAIL : Result(Write(stream, Quoted("USERCODE", text)));
    }
    case JCR_JOBID: {
      const std::string text = ReadUserText(settings, kItemJobId, 17);
      return text.empty() ? E_FAIL : Result(Write(stream, Quoted("JOBID", text)));
    }
    case JCR_TIME_DATE: {
      SYSTEMTIME t{};
      // Both lines come from a single clock reading, so time and date cannot fall on different
      // sides of midnight.
      GetLocalTime(&t);
      return Result(jcrFormatAlloc(stream, "@PJL SET TIME = \"%02d:%02d:%02d\"\n@PJL SET DATE = \"%04d/%02d/%02d\"\n",
                                   t.wHour, t.wMinute, t.wSecond, t.wYear, t.wMonth, t.wDay));
    }
    case JCR_DISKIMAGE:
      return WriteSet(stream, "DISKIMAGE",
                      value == 1 ? "ON" : value == 2 ? "PORTRAIT" : value == 4 ? "LANDSCAPE" : "OFF");
    case JCR_PAUSEDJOB: return Result(Write(stream, std::string("@PJL PAUSEDJOB\n") + Set("SAVEMODE", value ? "ON" : "OFF")));
    case JCR_DUPLEX: {
      static const char* const binding[] = {"TOP", "LEFT", "RIGHT"};
      if (value == 0) return WriteSet(stream, "DUPLEX", "OFF");
      // The edge is looked up before anything is written, so DUPLEX = ON is never sent without its
      // BINDING line.
      const char* b = Pick(binding, value, 1);
      if (!b) return E_FAIL;
      return Result(Write(stream, Set("DUPLEX", "ON") + Set("BINDING", b)));
    }
    case JCR_MARGIN:
      if ((value != 0 && value != 1) || !extra) return E_FAIL;
      return WriteSet(stream, value == 0 ? "MARGINEVEN" : "MARGINODD",
                      OneDecimal(*static_cast<const double*>(extra)).c_str());
    case JCR_DATAMODE_COLOR: return WriteSet(stream, "DATAMODE", "COLOR");
    case JCR_DATAMODE_GRAYSCALE: return WriteSet(stream, "DATAMODE", "GRAYSCALE");
    case JCR_WHITEPAPERSUPPRESS: return WriteSet(stream, "WHITEPAPERSUPPRESS", value == 1 ? "ON" : "OFF");
    case JCR_UEL: return Result(Write(stream, uel));
    case JCR_ENTER_LANGUAGE: {
      const char* language = value == 2 ? "KMWS" : value == 3 ? "POSTSCRIPT" : value == 4 ? "KMWR" : nullptr;
      if (!language) return E_FAIL;
      return Result(Write(stream, std::string("@PJL ENTER LANGUAGE = ") + language + "\n"));
    }
    case JCR_RESOLUTION: return Result(jcrFormatAlloc(stream, "@PJL SET RESOLUTION = %d\n", value));
    case JCR_PAPER:
      if (!extra) return E_FAIL;
      // The name is passed as an argument and not as the format, so a percent sign in it is
      // written as it stands.
      return Result(jcrFormatAlloc(stream, "@PJL SET PAPER = %s\n", static_cast<const char*>(extra)));
    case JCR_PAGEORIGIN:
      if (!extra) return E_FAIL;
      return Result(jcrFormatAlloc(stream, value == 0 ? "@PJL SET PAGEORIGINX = %d\n" : "@PJL SET PAGEORIGINY = %d\n",
                                   *static_cast<const int*>(extra)));
    case JCR_ROTATE: return WriteSet(stream, "ROTATE", value == 1 ? "RIGHT" : value == 2 ? "LEFT" : "OFF");
    case JCR_CUSTOMWIDTH:
    case JCR_CUSTOMLENGTH:
      if (!extra) return E_FAIL;
      return WriteSet(stream, code == JCR_CUSTOMWIDTH ? "CUSTOMWIDTH" : "CUSTOMLENGTH",
                      OneDecimal(*static_cast<const double*>(extra)).c_str());
    case JCR_EDGETOEDGE: return WriteSet(stream, "EDGETOEDGE", value == 1 ? "YES" : "NO");
    case JCR_TRAY: return WriteSet(stream, "TRAY", Tray(value));
    case JCR_ECONOMODE: return WriteSet(stream, "ECONOMODE", value == 1 ? "ON" : "OFF");
    case JCR_IMAGEDIRECTION: return WriteSet(stream, "IMAGEDIRECTION", value ? "REVERSE" : "NORMAL");
    case JCR_EMULATION: {
      if (value == 21) return S_OK;  // the setting last used: no switch
      if (value >= 1 && value <= 16) return Result(jcrFormatAlloc(stream, "\x1b\x12!0,1,2@P%d\x1b ", value));
      // Value 20 uses entry 0 and 22 to 29 use entries 1 to 8, so 22 selects EMA and 29 selects
      // EMH. Value 21 was handled above, which is why the offset is 21 for the upper range.
      if (value == 20 || (value >= 22 && value <= 29))
        return Result(jcrFormatAlloc(stream, "\x1b\x12!-1,1,1@%s\x1b ", kJcrEmulationCodes[value == 20 ? 0 : value - 21]));
      return E_FAIL;
    }
    case JCR_MEDIATYPE: return WriteSet(stream, "MEDIATYPE", Pick(kMediaTypes, value, 1));
    case JCR_MIXEDDIRROTATION:
      if (value == 0) return WriteSet(stream, "MIXEDDIRROTATION", "OFF");
      // Value 1 has no meaning here and is refused. Both accepted directions also switch
      // FIRSTPAGEORDER on, in the same write.
      if (value != 2 && value != 3) return E_FAIL;
      return Result(Write(stream, Set("FIRSTPAGEORDER", "ON") + Set("MIXEDDIRROTATION", value == 2 ? "LEFT" : "RIGHT")));
    case JCR_SMOOTHING: return WriteSet(stream, "SMOOTHING", value == 1 ? "ON" : "OFF");
    case JCR_COPIES: return Result(jcrFormatAlloc(stream, "@PJL SET COPIES = %d\n", value));
    case JCR_QTY: return Result(jcrFormatAlloc(stream, "@PJL SET QTY = %d\n", value));
    case JCR_OUTBIN: return WriteSet(stream, "OUTBIN", OutputBin(value));
    case JCR_STAPLE: {
      static const char* const staples[] = {"OFF",      "TOP2PORT",         "LEFT2PORT",         "RIGHT2PORT", "LEFTTOP",
                                            "RIGHTTOP", "LEFTTOPSLANTPORT", "RIGHTTOPSLANTPORT", "BOOKLET"};
      return WriteTight(stream, "STAPLE", Pick(staples, value, 0));
    }
    case JCR_PUNCH: return WriteTight(stream, "PUNCH", Punch(value));
    case JCR_PUNCHHOLE: {
      static const char* const holes[] = {"JP2", "US2", "US3", "EU4", "NEU4", "MULTI"};
      // This list starts at 2, unlike STAPLE at 0 and FOLD at 1, so 2 gives JP2 and both 0 and 1
      // are refused.
      return WriteTight(stream, "PUNCHHOLE", Pick(holes, value, 2));
    }
    case JCR_FOLD: {
      static const char* const folds[] = {"OFF", "ZRIGHT", "ZLEFT", "ZBOTTOM"};
      return WriteTight(stream, "FOLD", Pick(folds, value, 1));
    }
    case JCR_SLIPSHEETPRINT: return WriteTight(stream, "SLIPSHEETPRINT", value == 1 ? "BLANK" : value == 2 ? "OFF" : nullptr);
    case JCR_SLIPSHEETPRINTTRAY: return WriteTight(stream, "SLIPSHEETPRINTTRAY", SlipSheetTray(value));
    default: return E_FAIL;  // 27, 28, 57 and codes outside 10-59
  }
}

// Results of the single commands are dropped and S_OK is always returned, so callers learn nothing
// about failed writes. An empty job ID, which JCR_JOBID refuses, simply leaves its line out and
// the sequence goes on.
HRESULT jcrWriteJobTypeCommands(DALHANDLE settings, IPrintWriteStream* stream) {
  switch (JobType(settings)) {
    case kJobSample:
      jcrWriteCommand(settings, stream, JCR_PROOFJOB, 0, nullptr);
      break;
    case kJobLocked:
      jcrWriteCommand(settings, stream, JCR_SECUREJOB, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBPASSWORD, 0, nullptr);
      break;
    case kJobHold:
      // The value sets SAVEMODE: 0 writes OFF for a held job, while the stored job below passes 1
      // for ON and adds a password line.
      jcrWriteCommand(settings, stream, JCR_PAUSEDJOB, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBID, 0, nullptr);
      break;
    case kJobStored:
      jcrWriteCommand(settings, stream, JCR_PAUSEDJOB, 1, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBID, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBPASSWORD, 0, nullptr);
      break;
    case kJobStoreAndPrint:
      jcrWriteCommand(settings, stream, JCR_SAVEMODE, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBID, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBPASSWORD, 0, nullptr);
      break;
    case kJobDocumentServer:
      jcrWriteCommand(settings, stream, JCR_DISKIMAGE, 1, nullptr);
      jcrWriteCommand(settings, stream, JCR_OWNERID, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBID, 0, nullptr);
      jcrWriteCommand(settings, stream, JCR_JOBPASSWORD, 0, nullptr);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT jcrWritePrintInfo(IPrintWriteStream* stream, const JcrPrintInfo* info) {
  if (!stream || !info) {
    utlTraceErr(kModule, __LINE__, "invaid parameter\n");
    return E_FAIL;
  }
  // The upper half holds one bit for the page count and the lower half one bit for the duplex
  // combination. Four pages with duplex give 0x20000 and 0x200, printed as 00020200. Counts not
  // listed, such as 3, are treated like a single page.
  DWORD nup = 0;
  switch (info->pagesPerSheet) {
    case 2: nup = 0x10000; break;
    case 4: nup = 0x20000; break;
    case 6: nup = 0x40000; break;
    case 8: nup = 0x80000; break;
    case 9: nup = 0x100000; break;
    case 16: nup = 0x200000; break;
    default: break;
  }
  const bool several = nup != 0;
  // Several pages per sheet take precedence over booklet here, so a duplex booklet with 2 pages
  // gets 0x200 and not 0x800. The booklet still shows in the OTHER field.
  if (info->duplex)
    nup |= several ? 0x200 : info->booklet ? 0x800 : 0x1;
  else if (several)
    nup |= 0x100;
  const DWORD s = info->scaling;
  // Zero counts as unscaled and must be tested first, or it would fall into the class below 50. So
  // 49 gives 1, 99 gives 2, 100 gives 3, 200 gives 4 and 201 gives 5.
  const int scaling = s == 0 || s == 100 ? 3 : s < 50 ? 1 : s < 100 ? 2 : s <= 200 ? 4 : 5;
  const DWORD other = (info->booklet ? 4 : 0) + (info->slipSheet ? 2 : 0);
  if (!jcrFormatAlloc(stream, "@PJL SET PRINTINFO = \"DUPLEX_NUP=%08x/SCALING=%d/OTHER=%08x\"\n", nup, scaling, other)) {
    utlTraceErr(kModule, __LINE__, "faild to write command\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT jcrUpdateFlagFile(DALHANDLE settings, IPrintWriteStream* /*stream*/) {
  const WORD type = JobType(settings);
  if (type == kJobNormal || type == 0) return S_OK;
  WCHAR path[261] = {};
  DWORD needed = 0;
  // The size is given in bytes and leaves out one WCHAR, so the last element of the zeroed array
  // remains as terminator.
  dalGetStringItem(settings, kItemFlagPath, path, sizeof path - sizeof(WCHAR), &needed);
  DWORD wasOn = 0;
  dalGetOnOffItem(settings, kItemFlagSwitch, &wasOn);
  // The switch is on while the job flags are read and goes back to off afterwards unless it was on
  // before. Keep the read between the two calls. If the earlier state cannot be read, wasOn stays
  // 0 and the switch ends up off.
  dalSetItemOn(settings, kItemFlagSwitch);
  LONG flags = 0;
  dalGetLongItem(settings, kItemJobFlags, &flags);
  if (!wasOn) dalSetItemOff(settings, kItemFlagSwitch);
  utlGetTempFlagPath(static_cast<DWORD>(flags), path);
  return S_OK;
}
