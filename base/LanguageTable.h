#pragma once
// The process-wide language table: every text the program shows is a key looked up here. A key
// without an entry shows as itself, so the program works without a language file.
// Filled once at start-up and read on the main thread only.

#include <string>

// Reads a UTF-8 file of key=value lines, each ended by CR LF, into the table. Returns whether
// the table holds at least one entry afterwards.
bool LoadLanguageFile(const std::wstring& path);

// The text of a key (compared ignoring case), or the key itself. The pointer stays valid
// until ClearLanguageTable (or, when it is the key, as long as the caller's key).
const wchar_t* GetLanguageText(const wchar_t* key);

void ClearLanguageTable();

// Adds the entries of decoded text to the table, as LoadLanguageFile does with a file.
void ParseLanguageText(const std::wstring& text);
