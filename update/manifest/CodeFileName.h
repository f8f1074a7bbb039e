#pragma once
// Which files the updater holds to the code signature test: executables and libraries, by the
// name Windows opens. Portable: no Windows header; the updater applies it to the last name of a
// full path, the release tool to a manifest Path.

#include <string>

// A last name (no separator in it) names code when, with its trailing dots and blanks removed
// (Windows drops them when it opens the file: "x.exe. " opens x.exe), it ends in ".exe" or
// ".dll", ASCII letter case ignored. A stream suffix ("x.exe::$DATA") names the file's own
// contents, so the part before the first colon counts as well.
bool IsCodeFileLastName(const std::wstring& lastName);
bool IsCodeFileLastName(const std::string& utf8LastName);

// The same test for a manifest Path (UTF-8, either separator): on its last name, after the
// separators, dots and blanks that end the path are removed, since Windows resolves those
// first ("Bin\QOVA.exe/." opens Bin\QOVA.exe).
bool IsCodeManifestPath(const std::string& utf8Path);
