#pragma once
// The path rule: which manifest Paths the updater keeps. A kept path names one file inside the
// install folder, spelled so that Windows opens exactly that file and no device. Portable: no
// Windows header; the updater, the release tool and the fuzzer all use this one rule.
//
// A path (UTF-8, segments separated by backslashes or slashes) is dropped when it is empty,
// begins with a backslash or a slash, holds a colon or a zero byte, or has a segment that is
// "..", is empty (a trailing separator, two in a row) or made of dots and blanks only (".",
// " ."), or names a device: its part before the first dot, trailing blanks removed and letter
// case ignored, is CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, COM or LPT with a
// superscript 1, 2 or 3, CONIN$ or CONOUT$. A path is also dropped when Windows would open it
// as the install lock's record (kInstallLockRecordPath, OwnFiles.h) or as something inside a folder
// of that name: its segments with their trailing dots and blanks removed, ASCII letter case
// ignored.

#include <string>

// Why the path is dropped, as a phrase that follows the quoted path ("does not stay inside the
// install folder"), or null when it is kept.
const char* PathRuleViolation(const std::string& utf8Path);
