// The host that plays the user, shared by the tests and uishot: it acts on the
// controls of one dialog, or of a property sheet's current page, by control
// id, and writes what a user would see as text (Dump).
//
//   KeshUiHost user(sheet);         // or KeshUiHost user(dialog)
//   user.Pick(1203, u"A5");
//   user.Type(1209, u"3");
//   user.Apply();
//   std::string text = user.Dump();
//
// Acting on a control that is missing, hidden or disabled is a failure
// (KeshUiFail) and answers false. The posted messages run after every action.
#pragma once

#include <string>

#include "platform/propsheet.h"
#include "platform/window.h"

class KeshUiHost {
 public:
  explicit KeshUiHost(HWND dialog) : dialog_(dialog) {}
  explicit KeshUiHost(KeshPropertySheet& sheet) : sheet_(&sheet) {}

  // The dialog acted on: the dialog, or the sheet's current page.
  HWND Target() const;
  // The control with that id; null (and a failure) when there is none.
  HWND Control(int id) const;

  bool Click(int id);
  bool Focus(int id);
  bool Type(int id, const std::u16string& keys);
  bool Pick(int id, int index);
  bool Pick(int id, const std::u16string& entry);  // the entry with exactly that text
  bool Spin(int id, int steps);
  bool Scroll(int id, WORD code, int position = 0);
  // WM_PAINT to the target and its controls, WM_DRAWITEM for visible owner-drawn ones.
  void Paint();

  // The sheet's buttons and pages (false on a dialog, except Ok/Cancel/Esc).
  bool SwitchPage(size_t index);
  bool Apply();
  // A sheet's OK and Cancel, or a dialog's IDOK and IDCANCEL buttons.
  bool Ok();
  bool Cancel();
  // Esc: a sheet's Cancel; a dialog's WM_COMMAND IDCANCEL.
  bool Esc();

  // Plays a list of actions separated by ';': "click ID", "focus ID",
  // "type ID TEXT" (the rest of the action, key by key), "pick ID ENTRY" (an
  // entry's text, or #N for the entry at N), "spin ID STEPS", "scroll ID CODE
  // [POS]" (code: a number or lineleft, lineright, pageleft, pageright,
  // thumbposition, thumbtrack, left, right), "page N", "apply", "ok",
  // "cancel", "esc", "paint". False at the first action that fails or does not parse.
  bool Do(const std::string& actions);

  // One line per control of the target in template order:
  //   <id> <kind> visible=<0|1> enabled=<0|1> [checked=<0|1|2>] text="..."
  //   rect=<l>,<t>,<r>,<b> style=0x<style> [entries="a","b" sel=<n>] [range=<min>..<max> pos=<n>]
  // The rectangle is in the target's pixels; a password edit's text is one '*' per
  // character; text is UTF-8 with \n, \t, \\ and \" escaped. The first line
  // names the target: "dialog <template id> \"<caption>\"".
  std::string Dump() const;

 private:
  HWND dialog_ = nullptr;
  KeshPropertySheet* sheet_ = nullptr;
};

// A text as the dump writes it: in double quotes, UTF-8, with \n, \t, \\ and
// \" escaped.
std::string KeshDumpQuote(const std::u16string& text);
// Writes what Dump gives into `path` (false when it cannot be written).
bool KeshWriteDump(const KeshUiHost& host, const std::string& path);
// Paints the target, then writes the image it draws into (its top-level
// window's) as PNG and its dump (an empty path: that file is not written).
// False when the target is gone or a file cannot be written.
bool KeshWriteSnapshot(KeshUiHost& host, const std::string& png, const std::string& dump);
// A test's snapshot of a step: when KESH_UI_SNAPSHOTS names a folder,
// KeshWriteSnapshot into <folder>/<name>.png and <folder>/<name>.txt (the
// folder is made when missing). True when the variable is unset or both files
// were written.
bool KeshUiSnapshot(KeshUiHost& host, const std::string& name);
