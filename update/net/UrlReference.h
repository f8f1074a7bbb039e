#pragma once
// Resolves a URL reference against the URL it was found at, as RFC 3986 section 5 does it:
// how a redirect's Location ("/b", "../c", "//host/d", "?q" or a whole URL) names the next
// request. Portable: no Windows header.

#include <string>

// The target URL without a fragment (fragments are never sent). An absolute reference stands
// for itself, its dot segments removed.
std::wstring ResolveUrlReference(const std::wstring& base, const std::wstring& reference);

// A URL or proxy value as a log record may show it: everything between its scheme ("http://",
// "http:\\", or none) and its last "@" shown as "***". That is at least all that WinINet reads
// as user name and password, and also a password holding "/", "?", "#" or "@", which WinINet
// would split elsewhere but which is still a secret.
std::wstring WithoutUserInfo(const std::wstring& value);
