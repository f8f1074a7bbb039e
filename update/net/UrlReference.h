#pragma once
// Resolves a URL reference against the URL it was found at, as RFC 3986 section 5 does it:
// how a redirect's Location ("/b", "../c", "//host/d", "?q" or a whole URL) names the next
// request. Portable: no Windows header.

#include <string>

// The target URL without a fragment (fragments are never sent). An absolute reference stands
// for itself, its dot segments removed.
std::wstring ResolveUrlReference(const std::wstring& base, const std::wstring& reference);
